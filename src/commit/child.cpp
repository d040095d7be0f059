#include "commit/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "base/base.h"
#include "commit/signals.h"
#include "commit/spawn.h"

namespace ccommit {

namespace {

std::string NotFound(std::string_view name, std::string_view reason) {
  std::string text = "exec: \"";
  text.append(name).append("\": ").append(reason);
  return text;
}

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

void SetNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Appends one read's worth and returns how much; 0 at end of file, on an
// error, or when a non-blocking capture has nothing now.
std::size_t ReadSome(int fd, Capture& output) {
  for (;;) {
    const std::span<char> space = output.Space();
    ssize_t n = ::read(fd, space.data(), space.size());
    if (n > 0) {
      output.Took(static_cast<std::size_t>(n));
      return static_cast<std::size_t>(n);
    }
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

// Reads what is in the capture now, without waiting for more.  The bound
// keeps a runaway writer that git left behind from holding us here.
void DrainAvailable(int fd, Capture& output) {
  constexpr std::size_t kAfterExitLimit = std::size_t{16} << 20;
  SetNonBlocking(fd);
  for (std::size_t taken = 0; taken < kAfterExitLimit;) {
    const std::size_t n = ReadSome(fd, output);
    if (n == 0) break;
    taken += n;
  }
}

std::optional<Result<std::string>> TryDirectory(std::string_view dir, std::string_view name) {
  if (dir.empty()) dir = ".";
  std::string path(dir);
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  if (!IsExecutableFile(path)) return std::nullopt;
  if (dir[0] != '/') {
    return Result<std::string>(Failure{NotFound(name, "cannot run executable found relative to current directory")});
  }
  return Result<std::string>(std::move(path));
}

pid_t WaitFor(pid_t pid, int* status, int flags) {
  for (;;) {
    pid_t got = ::waitpid(pid, status, flags);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

Result<std::string> LookPath(std::string_view name, const char* search_path) {
  const std::string_view path = search_path ? search_path : "";
  // An unset or empty PATH names no directory at all, not the current one;
  // otherwise every entry counts, a trailing empty one ("a:") included.
  for (std::size_t begin = 0; !path.empty();) {
    const std::size_t colon = path.find(':', begin);
    const std::string_view entry = path.substr(begin, colon == std::string_view::npos ? colon : colon - begin);
    if (std::optional<Result<std::string>> found = TryDirectory(entry, name)) return std::move(*found);
    if (colon == std::string_view::npos) break;
    begin = colon + 1;
  }
  return Failure{NotFound(name, "executable file not found in $PATH")};
}

Result<ChildExit> RunCaptured(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  Fd capture_read, capture_write;
  if (!MakeCloseOnExecPipe(capture_read, capture_write)) return SystemFailure("fork/exec", path, errno);
  ChildExitWatch watch;
  Result<pid_t> started = StartChild(path, args.data(), capture_write.get(), watch);
  if (!started.ok()) return std::move(started.failure());
  const pid_t pid = started.value();
  capture_write.Close();

  ChildExit result;
  bool reaped = false;
  pollfd watched[2] = {{capture_read.get(), POLLIN, 0}, {watch.fd(), POLLIN, 0}};
  for (;;) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) && ReadSome(capture_read.get(), result.output) == 0) break;
    if (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      watch.Acknowledge();
      pid_t got = WaitFor(pid, &result.status, WNOHANG);
      if (got == pid) {
        // Reaped: its pid is no longer ours to signal.
        SetRunningChild(0);
        // git is gone; whatever still holds the capture open is not git.
        reaped = true;
        DrainAvailable(capture_read.get(), result.output);
        break;
      }
    }
  }
  if (!reaped) {
    pid_t got = WaitFor(pid, &result.status, 0);
    int error = errno;
    SetRunningChild(0);
    if (got != pid) return Failure{std::string("wait: ") + std::strerror(error)};
  }
  return result;
}

}  // namespace ccommit
