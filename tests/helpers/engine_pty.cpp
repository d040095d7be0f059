// engine_pty [OPTION]... -- PROGRAM ARG...: runs PROGRAM on a pseudo-terminal
// of its own, as a terminal emulator runs a shell, and relays between it and
// a terminal engine: what PROGRAM writes goes to standard output, what comes
// in on standard input (the keys, and the engine's answers to questions such
// as a cursor position request) goes to PROGRAM.
//
// Two ways to sit between an engine and PROGRAM:
//   pipes (xterm.js, VTE): a driver holds standard input and output and
//     feeds what it reads to the engine; `--control-fd N` carries commands.
//   a terminal (GNU screen): standard input is the window's terminal, put in
//     raw mode and given back as found; its size follows SIGWINCH, and
//     `--control-socket PATH` carries the commands.
//
// Options:
//   --cols N --rows N     the first size in pipe mode (80x24 if not given)
//   --delay-answers MS    holds each answer from the engine (a cursor position
//                         report, a DECRQM report) MS milliseconds: a link
//                         with a slow round trip, for the answers alone
//   --drop-cpr            never forwards a cursor position report
//   --discard             reads what PROGRAM writes and throws it away, and
//                         expects no input (an end of file on standard input
//                         hangs PROGRAM up otherwise)
//   --title-sync          after a sync, writes `ESC k YNNNNN ESC \` (screen's
//                         window title) so that a reader of the engine knows
//                         it has drawn everything before
//   --log FILE            the timeline, a line an event: microseconds since
//                         the start, then K n (n key bytes forwarded), A (an
//                         answer came in), F (forwarded), D (dropped), Q (a
//                         cursor position request went out), M (a DECRQM),
//                         O n (n bytes of output)
//
// Commands, a line each, answered with a line:
//   resize COLS ROWS   -> ok
//   sync KEYS          -> synced BYTES, once KEYS key bytes (answers not
//                         counted) have come in, every cursor position request
//                         has been answered (or 3 s have passed), no answer is
//                         held back, PROGRAM has read all its input, every
//                         process of its session sleeps, and all it wrote has
//                         been passed on: BYTES bytes so far, or
//                         `exited STATUS BYTES` once PROGRAM has ended
//
// It exits with PROGRAM's exit status (128 + the signal that ended it).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process_state.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t resized = 0;
void OnWinch(int) {
  resized = 1;
}
// Only to wake poll(2).
void OnChild(int) {}

struct Options {
  int cols = 80, rows = 24;
  int control_fd = -1;
  std::string control_socket;
  int delay_ms = -1;
  bool drop_cpr = false;
  bool discard = false;
  bool title_sync = false;
  std::string log;
  char** argv = nullptr;
};

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// An answer from a terminal: CSI row ; col R, or CSI ? mode ; value $ y.
enum class Kind { kNone, kCpr, kDecrpm };
Kind Classify(const std::string& seq) {
  if (seq.size() < 3 || seq[0] != '\x1b' || seq[1] != '[') return Kind::kNone;
  const std::string body = seq.substr(2);
  if (body.back() == 'R') {
    bool semicolon = false;
    for (std::size_t i = 0; i + 1 < body.size(); ++i) {
      if (body[i] == ';' && !semicolon && i > 0) {
        semicolon = true;
      } else if (body[i] < '0' || body[i] > '9') {
        return Kind::kNone;
      }
    }
    return semicolon ? Kind::kCpr : Kind::kNone;
  }
  if (body.size() >= 4 && body[0] == '?' && body.ends_with("$y")) return Kind::kDecrpm;
  return Kind::kNone;
}

class Relay {
 public:
  explicit Relay(const Options& options) : o_(options), start_(Clock::now()) {
    if (!o_.log.empty()) log_.open(o_.log, std::ios::out | std::ios::trunc);
  }

  int Run();

 private:
  void Log(const std::string& event) {
    if (!log_.is_open()) return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
    log_ << us << ' ' << event << '\n';
    log_.flush();
  }
  void ToProgram(const std::string& bytes) {
    if (!bytes.empty() && master_ >= 0) WriteAll(master_, bytes.data(), bytes.size());
  }
  void Keys(const std::string& bytes) {
    if (bytes.empty()) return;
    keys_in_ += bytes.size();
    Log("K " + std::to_string(bytes.size()));
    ToProgram(bytes);
  }
  void Answer(const std::string& seq, Kind kind) {
    Log("A");
    if (kind == Kind::kCpr) ++cpr_answers_;
    if (kind == Kind::kCpr && o_.drop_cpr) {
      Log("D");
      return;
    }
    if (o_.delay_ms > 0) {
      held_.push_back({Clock::now() + std::chrono::milliseconds(o_.delay_ms), seq});
      return;
    }
    Log("F");
    ToProgram(seq);
  }
  // Splits what came in into keys and answers; an unfinished escape
  // sequence waits for the rest, or 20 ms.
  void Input(const char* data, std::size_t size) {
    std::string keys;
    for (std::size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (partial_.empty()) {
        if (c == '\x1b') {
          Keys(keys);
          keys.clear();
          partial_ = c;
          partial_since_ = Clock::now();
        } else {
          keys += c;
        }
        continue;
      }
      partial_ += c;
      if (partial_.size() == 2 && c != '[') {
        keys += partial_;
        partial_.clear();
        continue;
      }
      if (partial_.size() > 2 && c >= 0x40 && c <= 0x7e) {
        const Kind kind = Classify(partial_);
        if (kind == Kind::kNone) {
          keys += partial_;
        } else {
          Keys(keys);
          keys.clear();
          Answer(partial_, kind);
        }
        partial_.clear();
      } else if (partial_.size() > 64) {
        keys += partial_;
        partial_.clear();
      }
    }
    Keys(keys);
  }
  // Counts the questions in what the program wrote.
  void Output(const char* data, std::size_t size) {
    static const std::string kCpr = "\x1b[6n", kDecrqm = "\x1b[?";
    for (std::size_t i = 0; i < size; ++i) {
      out_tail_ += data[i];
      if (out_tail_.size() > 16) out_tail_.erase(0, out_tail_.size() - 16);
      if (out_tail_.ends_with(kCpr)) {
        ++cpr_questions_;
        Log("Q");
      } else if (out_tail_.ends_with("$p") && out_tail_.find(kDecrqm) != std::string::npos) {
        Log("M");
      }
    }
  }
  bool SessionAsleep() const;
  bool Quiet();
  void Resize(int cols, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &size);
  }
  void Command(int fd, std::string& buffer);
  void Reply(int fd, const std::string& line) {
    const std::string text = line + "\n";
    WriteAll(fd, text.data(), text.size());
  }
  bool PumpOutput();

  Options o_;
  Clock::time_point start_;
  std::ofstream log_;
  int master_ = -1, slave_ = -1;
  pid_t child_ = -1;
  int status_ = -1;  // PROGRAM's exit status once it has ended
  std::string partial_;
  Clock::time_point partial_since_;
  std::string out_tail_;
  struct Held {
    Clock::time_point due;
    std::string seq;
  };
  std::deque<Held> held_;
  std::size_t keys_in_ = 0, bytes_out_ = 0;
  long cpr_questions_ = 0, cpr_answers_ = 0;
  long syncs_ = 0;
  // A sync waiting for its conditions: fd, key bytes, when asked.
  struct Pending {
    int fd;
    std::size_t keys;
    Clock::time_point asked;
    int quiet_checks = 0;
  };
  std::vector<Pending> pending_;
};

// Every process of the program's session sleeps (or is stopped): it has done
// all it can with what it was given.  Linux tells through /proc (the program
// and its descendants, through each task's children); elsewhere this says
// yes, and the other conditions must do.
bool Relay::SessionAsleep() const {
  if (!std::filesystem::exists("/proc/self/task")) return true;
  std::vector<pid_t> todo = {child_};
  bool leader = true;
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    const char state = ccommit::testing::ProcessState(pid);
    if (state == 0) continue;
    // Not before the program has its session: until then it runs.
    if (pid == child_ && ::getsid(child_) != child_) leader = false;
    if (state == 'R' || state == 'D' || state == 'W') return false;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
      std::ifstream children(task.path() / "children");
      for (pid_t child; children >> child;) todo.push_back(child);
    }
  }
  return leader;
}

bool Relay::Quiet() {
  if (!held_.empty() || !partial_.empty()) return false;
  int queued = 0;
  if (master_ >= 0 && ::ioctl(master_, FIONREAD, &queued) == 0 && queued > 0) return false;
  if (status_ >= 0) return true;
  if (slave_ >= 0 && ::ioctl(slave_, FIONREAD, &queued) == 0 && queued > 0) return false;
  return SessionAsleep();
}

void Relay::Command(int fd, std::string& buffer) {
  for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
    const std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    int cols = 0, rows = 0;
    unsigned long keys = 0;
    if (std::sscanf(line.c_str(), "resize %d %d", &cols, &rows) == 2) {
      Resize(cols, rows);
      Reply(fd, "ok");
    } else if (std::sscanf(line.c_str(), "sync %lu", &keys) == 1) {
      pending_.push_back({fd, keys, Clock::now()});
    } else {
      Reply(fd, "error " + line);
    }
  }
}

// Passes on what the program wrote; false at its end of file.
bool Relay::PumpOutput() {
  char buffer[65536];
  const ssize_t n = ::read(master_, buffer, sizeof buffer);
  if (n > 0) {
    Output(buffer, static_cast<std::size_t>(n));
    Log("O " + std::to_string(n));
    if (!o_.discard) WriteAll(STDOUT_FILENO, buffer, static_cast<std::size_t>(n));
    bytes_out_ += static_cast<std::size_t>(n);
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

int Relay::Run() {
  const bool tty = ::isatty(STDIN_FILENO) != 0;
  termios saved{};
  winsize size{};
  size.ws_col = static_cast<unsigned short>(o_.cols);
  size.ws_row = static_cast<unsigned short>(o_.rows);
  if (tty) {
    ::tcgetattr(STDIN_FILENO, &saved);
    termios raw = saved;
    ::cfmakeraw(&raw);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    ::ioctl(STDIN_FILENO, TIOCGWINSZ, &size);
    struct sigaction on_winch {};
    on_winch.sa_handler = OnWinch;
    ::sigaction(SIGWINCH, &on_winch, nullptr);
  }
  struct sigaction on_child {};
  on_child.sa_handler = OnChild;
  on_child.sa_flags = SA_NOCLDSTOP;
  ::sigaction(SIGCHLD, &on_child, nullptr);
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return 125;
  const std::string slave_name = ::ptsname(master_);
  slave_ = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  if (slave_ < 0) return 125;
  ::ioctl(master_, TIOCSWINSZ, &size);
  child_ = ::fork();
  if (child_ < 0) return 125;
  if (child_ == 0) {
    ::setsid();
    const int fd = ::open(slave_name.c_str(), O_RDWR);
    if (fd < 0) ::_exit(126);
#ifdef TIOCSCTTY
    ::ioctl(fd, TIOCSCTTY, 0);
#endif
    for (int std_fd = 0; std_fd <= 2; ++std_fd) ::dup2(fd, std_fd);
    ::closefrom(3);
    (void)::signal(SIGWINCH, SIG_DFL);
    (void)::signal(SIGPIPE, SIG_DFL);
    (void)::signal(SIGCHLD, SIG_DFL);
    ::execvp(o_.argv[0], o_.argv);
    ::_exit(127);
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  int listener = -1;
  if (!o_.control_socket.empty()) {
    listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    (void)std::snprintf(address.sun_path, sizeof address.sun_path, "%s", o_.control_socket.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0) {
      return 125;
    }
  }
  struct Control {
    int fd;
    std::string buffer;
  };
  std::vector<Control> controls;
  if (o_.control_fd >= 0) controls.push_back({o_.control_fd, ""});
  bool input_open = true, output_open = true;
  while (output_open) {
    if (resized) {
      resized = 0;
      winsize now{};
      if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &now) == 0) ::ioctl(master_, TIOCSWINSZ, &now);
    }
    if (status_ < 0) {
      int status = 0;
      if (::waitpid(child_, &status, WNOHANG) == child_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // What is left of the session keeps the terminal open as long as it runs.
        ::close(slave_);
        slave_ = -1;
      }
    }
    const auto now = Clock::now();
    while (!held_.empty() && held_.front().due <= now) {
      Log("F");
      ToProgram(held_.front().seq);
      held_.pop_front();
    }
    if (!partial_.empty() && now - partial_since_ > std::chrono::milliseconds(20)) {
      Keys(partial_);
      partial_.clear();
    }
    // Syncs whose conditions hold, twice a millisecond apart.
    for (auto it = pending_.begin(); it != pending_.end();) {
      const bool answered = cpr_answers_ >= cpr_questions_ || now - it->asked > std::chrono::seconds(3);
      if (keys_in_ >= it->keys && answered && Quiet()) {
        ++it->quiet_checks;
      } else {
        it->quiet_checks = 0;
      }
      if (it->quiet_checks >= 2) {
        if (o_.title_sync) {
          // Short and of one width, so that a reader that cuts it short
          // cannot take it for another.
          char marker[16];
          (void)std::snprintf(marker, sizeof marker, "Y%05ld", ++syncs_ % 100000);
          const std::string title = std::string("\x1bk") + marker + "\x1b\\";
          WriteAll(STDOUT_FILENO, title.data(), title.size());
          Reply(it->fd, (status_ >= 0 ? "exited " + std::to_string(status_) + " " : "synced ") + marker);
        } else {
          Reply(it->fd,
                (status_ >= 0 ? "exited " + std::to_string(status_) + " " : "synced ") + std::to_string(bytes_out_));
        }
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    std::vector<pollfd> fds;
    fds.push_back({master_, POLLIN, 0});
    fds.push_back({input_open ? STDIN_FILENO : -1, POLLIN, 0});
    fds.push_back({listener, POLLIN, 0});
    for (const Control& c : controls) fds.push_back({c.fd, POLLIN, 0});
    int timeout = 50;
    if (!held_.empty()) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(held_.front().due - now).count();
      timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(timeout, wait + 1)));
    }
    if (!partial_.empty() || !pending_.empty()) timeout = std::min(timeout, 1);
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return 125;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!PumpOutput()) output_open = false;
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0) {
        Input(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // The engine is gone, as when a terminal's window closes: hang up
        // (but a display that only watches is given no input at all).
        input_open = false;
        if (status_ < 0 && !o_.discard) ::kill(-child_, SIGHUP);
      }
    }
    if (listener >= 0 && (fds[2].revents & POLLIN)) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd >= 0) controls.push_back({fd, ""});
    }
    for (std::size_t i = 0; i < controls.size(); ++i) {
      if (!(fds[3 + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[1024];
      const ssize_t n = ::read(controls[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        controls[i].buffer.append(buffer, static_cast<std::size_t>(n));
        Command(controls[i].fd, controls[i].buffer);
      }
    }
  }
  // The terminal closed: every process of the session has let it go.
  if (status_ < 0) {
    int status = 0;
    ::waitpid(child_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  for (Pending& p : pending_) Reply(p.fd, "exited " + std::to_string(status_) + " " + std::to_string(bytes_out_));
  if (tty) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  if (!o_.control_socket.empty()) ::unlink(o_.control_socket.c_str());
  return status_;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--cols") {
      o.cols = std::atoi(value), ++i;
    } else if (arg == "--rows") {
      o.rows = std::atoi(value), ++i;
    } else if (arg == "--control-fd") {
      o.control_fd = std::atoi(value), ++i;
    } else if (arg == "--control-socket") {
      o.control_socket = value, ++i;
    } else if (arg == "--delay-answers") {
      o.delay_ms = std::atoi(value), ++i;
    } else if (arg == "--log") {
      o.log = value, ++i;
    } else if (arg == "--drop-cpr") {
      o.drop_cpr = true;
    } else if (arg == "--discard") {
      o.discard = true;
    } else if (arg == "--title-sync") {
      o.title_sync = true;
    } else {
      (void)std::fprintf(stderr, "engine_pty: unknown option %s\n", argv[i]);
      return 125;
    }
  }
  if (i + 1 >= argc) {
    (void)std::fprintf(stderr, "usage: engine_pty [OPTION]... -- PROGRAM ARG...\n");
    return 125;
  }
  o.argv = argv + i + 1;
  (void)::signal(SIGPIPE, SIG_IGN);
  return Relay(o).Run();
}
