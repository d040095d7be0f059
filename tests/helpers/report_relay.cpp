// Stands between a terminal (its standard streams) and a command on a
// pseudo-terminal of its own, as a slow link does: what the command writes
// goes to the terminal at once, and so do keys, but every cursor position
// report the terminal sends (CSI row ; col R) reaches the command DELAY
// milliseconds late, or never.
//
//   report_relay DELAY_MS|never COMMAND [ARGS...]
//
// Exits with the command's status (128 + the signal that ended it).  With
// REPORT_RELAY_ASKED set, writes to that file how many cursor position
// requests (CSI 6 n) the command sent, once it is gone.  With
// REPORT_RELAY_CLUSTERING set, answers each DECRQM for grapheme clustering
// (CSI ? 2027 $ p) itself, as a terminal that has the mode, reset: the
// terminal behind it need not know the mode.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

long long NowMs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The length of the cursor report at the start of `bytes`: 0 when it is
// none, -1 when it may be one still to come whole.
int ReportLength(const std::string& bytes, std::size_t at) {
  std::size_t i = at;
  if (i >= bytes.size()) return -1;
  if (bytes[i++] != '\x1b') return 0;
  if (i >= bytes.size()) return -1;
  if (bytes[i++] != '[') return 0;
  bool semicolon = false;
  for (; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c >= '0' && c <= '9') continue;
    if (c == ';' && !semicolon) {
      semicolon = true;
      continue;
    }
    return c == 'R' && semicolon ? static_cast<int>(i + 1 - at) : 0;
  }
  return -1;
}

constexpr std::string_view kAskPosition = "\x1b[6n", kAskClustering = "\x1b[?2027$p";

// How often `request` is in `seen` and ends past its first `old` bytes,
// which were looked at before.
long Count(std::string_view seen, std::size_t old, std::string_view request) {
  long found = 0;
  for (std::size_t at = seen.find(request); at != std::string::npos; at = seen.find(request, at + 1)) {
    if (at + request.size() > old) ++found;
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const bool never = std::strcmp(argv[1], "never") == 0;
  const bool clustering = std::getenv("REPORT_RELAY_CLUSTERING") != nullptr;
  const int delay = never ? 0 : std::atoi(argv[1]);
  struct winsize size {};
  ::ioctl(STDIN_FILENO, TIOCGWINSZ, &size);
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) return 2;
  if (child == 0) {
    ::execvp(argv[2], argv + 2);
    ::_exit(127);
  }
  struct termios saved {};
  const bool tty = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    struct termios raw = saved;
    ::cfmakeraw(&raw);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  std::string keys;                                     // read from the terminal, not yet passed on
  std::vector<std::pair<long long, std::string>> held;  // reports, and when they are due
  int status = 0;
  long asked = 0;
  std::string output_tail;  // the end of the last output, for a request cut in two
  for (;;) {
    int timeout = -1;
    if (!held.empty()) timeout = static_cast<int>(std::max(0LL, held.front().first - NowMs()));
    if (!keys.empty()) timeout = timeout < 0 ? 50 : std::min(timeout, 50);
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {master, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) break;
    char buffer[65536];
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // the command and all it started are gone
      const std::string output(buffer, static_cast<std::size_t>(n));
      WriteAll(STDOUT_FILENO, output);
      // Each request counted once, also one cut in two by a read.
      const std::string seen = output_tail + output;
      asked += Count(seen, output_tail.size(), kAskPosition);
      // Before any answer of the terminal's to what was asked after it.
      for (long mode = clustering ? Count(seen, output_tail.size(), kAskClustering) : 0; mode > 0; --mode) {
        WriteAll(master, "\x1b[?2027;2$y");
      }
      output_tail = seen.substr(seen.size() - std::min(seen.size(), kAskClustering.size() - 1));
    }
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0) keys.append(buffer, static_cast<std::size_t>(n));
    }
    // Keys pass at once; reports wait, or go nowhere.  A sequence cut off
    // at the end of a read waits a moment for the rest.
    std::string now;
    std::size_t at = 0;
    while (at < keys.size()) {
      const int report = ReportLength(keys, at);
      if (report < 0 && ready > 0) break;
      if (report > 0) {
        if (!never) held.emplace_back(NowMs() + delay, keys.substr(at, static_cast<std::size_t>(report)));
        at += static_cast<std::size_t>(report);
        continue;
      }
      now += keys[at++];
    }
    keys.erase(0, at);
    if (!now.empty()) WriteAll(master, now);
    while (!held.empty() && held.front().first <= NowMs()) {
      WriteAll(master, held.front().second);
      held.erase(held.begin());
    }
  }
  if (tty) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  ::waitpid(child, &status, 0);
  if (const char* path = std::getenv("REPORT_RELAY_ASKED")) std::ofstream(path) << asked << "\n";
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
