#include "support/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>

namespace ccommit::testing {

Terminal::Terminal(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                   HangUpSignal hup, long address_space_limit, const Stty& stty) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
  slave_ = ::ptsname(master_);
  // Opened here, and kept, so that the program's standard streams share
  // this open file with the test; the caller's settings are made before
  // the program starts, so that the settings it finds are known here.
  program_file_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (program_file_ < 0) return;
  if (stty) {
    struct termios mode {};
    ::tcgetattr(program_file_, &mode);
    stty(mode);
    ::tcsetattr(program_file_, TCSANOW, &mode);
  }
  ::tcgetattr(program_file_, &at_start_);
  pid_ = ::fork();
  if (pid_ != 0) return;
  ::setsid();
#ifdef TIOCSCTTY
  int fd = program_file_;
  if (::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(126);
#else
  // Where the first terminal a session leader opens becomes its own.
  int fd = ::open(slave_.c_str(), O_RDWR);
  if (fd < 0) ::_exit(126);
#endif
  for (int std_fd = 0; std_fd <= 2; ++std_fd) ::dup2(fd, std_fd);
  if (fd > 2) ::close(fd);
  if (program_file_ > 2 && program_file_ != fd) ::close(program_file_);
  ::close(master_);
  struct rlimit no_core {
    0, 0
  };
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (address_space_limit >= 0) {
    struct rlimit space {
      static_cast<rlim_t>(address_space_limit), static_cast<rlim_t>(address_space_limit)
    };
    ::setrlimit(RLIMIT_AS, &space);
  }
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  if (hup == HangUpSignal::kIgnored) (void)::signal(SIGHUP, SIG_IGN);
  if (hup == HangUpSignal::kBlocked) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &only, nullptr);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

Terminal::~Terminal() {
  if (pid_ > 0) Wait(0);
  if (master_ >= 0) ::close(master_);
  if (program_file_ >= 0) ::close(program_file_);
}

void Terminal::ReadAvailable(int timeout_ms) {
  if (master_ < 0) return;
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  ssize_t n = ::read(master_, buffer, sizeof buffer);
  if (n > 0) screen_.append(buffer, static_cast<std::size_t>(n));
}

bool Terminal::WaitForFirstByte(const std::string& text) {
  // The start of a line and the first character: the prompt has begun to
  // arrive, whatever of it has not come yet.
  std::size_t first = 1;
  while (first < text.size() && (static_cast<unsigned char>(text[first]) & 0xC0) == 0x80) ++first;
  std::string start = "\n";
  start.append(text, 0, first);
  return WaitFor(start);
}

bool Terminal::WaitFor(const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (screen_.find(text, seen_) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ReadAvailable(50);
  }
  seen_ = screen_.find(text, seen_) + text.size();
  return true;
}

void Terminal::Type(const std::string& keys) {
  // Reading the screen meanwhile, as a terminal does: a program that writes
  // (or a terminal that echoes) while keys are still coming must not wait.
  const int flags = ::fcntl(master_, F_GETFL);
  ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  std::size_t done = 0;
  while (done < keys.size() && master_ >= 0) {
    pollfd p[2] = {{master_, POLLOUT, 0}, {master_, POLLIN, 0}};
    if (::poll(p, 2, 1000) < 0 && errno != EINTR) break;
    if (p[1].revents & POLLIN) ReadAvailable(0);
    if (p[0].revents & (POLLERR | POLLHUP)) break;
    // The terminal stays open here after the program ends: nobody will
    // read the rest.
    if (!(p[0].revents & POLLOUT) && Ended()) break;
    if (!(p[0].revents & POLLOUT)) continue;
    const std::size_t chunk = std::min<std::size_t>(keys.size() - done, 4096);
    ssize_t n = ::write(master_, keys.data() + done, chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::fcntl(master_, F_SETFL, flags);
}

bool Terminal::Ended() const {
  siginfo_t info{};
  // Left to be collected by Wait.
  return pid_ <= 0 || ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid == pid_;
}

void Terminal::HangUp() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

int Terminal::Wait(int seconds, bool read_screen) {
  int status = 0;
  if (pid_ <= 0) return status;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_ || (got < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    if (read_screen) {
      ReadAvailable(2);  // keep the terminal drained so the program never blocks on it
    } else {
      ::usleep(2000);
    }
  }
  pid_ = -1;
  // What it wrote last may still wait in the terminal.
  for (std::size_t before = ~std::size_t{0}; read_screen && before != screen_.size();) {
    before = screen_.size();
    ReadAvailable(20);
  }
  return status;
}

bool Terminal::WaitForStop(int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
    if (got == pid_ && WIFSTOPPED(status)) return true;
    if (got == pid_) {
      pid_ = -1;  // it ended instead
      return false;
    }
    ::usleep(2000);
  }
  return false;
}

void Terminal::Resize(int columns, int rows) {
  struct winsize size {};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ::ioctl(master_, TIOCSWINSZ, &size);
}

bool Terminal::WaitUntilRead() {
  const int fd = ::open(slave_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  bool read = false;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       !read && std::chrono::steady_clock::now() < deadline;) {
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) != 0) break;
    read = queued == 0;
    if (!read) ::usleep(1000);
  }
  ::close(fd);
  return read;
}

int Terminal::Unread() const {
  int queued = 0;
  return ::ioctl(master_, FIONREAD, &queued) == 0 ? queued : 0;
}

bool Terminal::Settings(struct termios& now) const {
  const int fd = ::open(slave_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  const bool ok = ::tcgetattr(fd, &now) == 0;
  ::close(fd);
  return ok;
}

bool SameSettings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

}  // namespace ccommit::testing
