#include "commit/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "commit/signals.h"
#include "base/base.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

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

Failure ForkExecFailure(const std::string& path, int error) {
  return SystemFailure("fork/exec", path, error);
}

bool MakeCloseOnExecPipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return ::fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0;
}

void SetNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The SIGCHLD handler's only job: wake the capture loop out of poll.
volatile sig_atomic_t wake_fd = -1;

void OnChildExit(int) {
  const int saved_errno = errno;
  if (wake_fd >= 0) {
    char byte = 0;
    (void)::write(wake_fd, &byte, 1);
  }
  errno = saved_errno;
}

// Tells the capture loop when the child exits, whatever SIGCHLD was set to
// before: an inherited SIG_IGN would have the kernel reap git for us, and an
// inherited block would keep the news from us while something git started
// still holds the capture.  The child gets both back as they were.
class ChildExitAlarm {
 public:
  ChildExitAlarm() {
    sigset_t child_signal;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    ::sigprocmask(SIG_UNBLOCK, &child_signal, &original_mask_);
    ::sigaction(SIGCHLD, nullptr, &saved_);
    if (!MakeCloseOnExecPipe(read_, write_)) {
      error_ = errno;
      read_.Close();
      write_.Close();
      return;
    }
    SetNonBlocking(read_.get());
    SetNonBlocking(write_.get());
    wake_fd = write_.get();
    struct sigaction action {};
    action.sa_handler = OnChildExit;
    action.sa_flags = SA_NOCLDSTOP | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
  }
  ~ChildExitAlarm() {
    ::sigaction(SIGCHLD, &saved_, nullptr);
    wake_fd = -1;
    ::sigprocmask(SIG_SETMASK, &original_mask_, nullptr);
  }
  ChildExitAlarm(const ChildExitAlarm&) = delete;
  ChildExitAlarm& operator=(const ChildExitAlarm&) = delete;

  // Zero when the alarm is set; else why it could not be, and git must not
  // be started, since nothing would tell us when it has exited.
  int error() const { return error_; }
  int fd() const { return read_.get(); }
  // What the process was started with, for the child to inherit.
  const sigset_t& original_mask() const { return original_mask_; }
  bool child_signal_ignored() const { return saved_.sa_handler == SIG_IGN; }
  void Drain() {
    char bytes[64];
    while (::read(read_.get(), bytes, sizeof bytes) > 0) {
    }
  }

 private:
  Fd read_, write_;
  int error_ = 0;
  struct sigaction saved_ {};
  sigset_t original_mask_;
};

void CloseInheritedDescriptors(int keep) {
  for (int fd = STDERR_FILENO + 1; fd < keep; ++fd) ::close(fd);
#ifdef CCOMMIT_HAVE_CLOSEFROM
  ::closefrom(keep + 1);
#else
  // Every descriptor lies below the soft limit it was opened under.
  struct rlimit limit {};
  rlim_t top = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) top = limit.rlim_cur;
  if (top > static_cast<rlim_t>(INT_MAX)) top = INT_MAX;
  for (int fd = keep + 1; static_cast<rlim_t>(fd) < top; ++fd) ::close(fd);
#endif
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void ExecChild(const char* path, char* const* argv, const ChildExitAlarm& alarm, int output, int report) {
  RestoreSignalsInChild(alarm.original_mask(), alarm.child_signal_ignored());
  int null = ::open("/dev/null", O_RDONLY);
  if (null >= 0 && ::dup2(null, STDIN_FILENO) >= 0 && ::dup2(output, STDOUT_FILENO) >= 0 &&
      ::dup2(output, STDERR_FILENO) >= 0) {
    CloseInheritedDescriptors(report);
    ::execve(path, argv, environ);
  }
  int error = errno;
  (void)::write(report, &error, sizeof error);
  ::_exit(127);
}

// Reads what is in the capture now, without waiting for more.  The bound
// keeps a runaway writer that git left behind from holding us here.
void DrainAvailable(int fd, Capture& output) {
  constexpr std::size_t kAfterExitLimit = std::size_t{16} << 20;
  SetNonBlocking(fd);
  std::size_t taken = 0;
  while (taken < kAfterExitLimit) {
    const std::span<char> space = output.Space();
    ssize_t n = ::read(fd, space.data(), space.size());
    if (n > 0) {
      output.Took(static_cast<std::size_t>(n));
      taken += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
}

// Appends one read's worth; false at end of file or on an error.
bool ReadSome(int fd, Capture& output) {
  for (;;) {
    const std::span<char> space = output.Space();
    ssize_t n = ::read(fd, space.data(), space.size());
    if (n > 0) {
      output.Took(static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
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

  Fd capture_read, capture_write, report_read, report_write;
  if (!MakeCloseOnExecPipe(capture_read, capture_write) || !MakeCloseOnExecPipe(report_read, report_write)) {
    return ForkExecFailure(path, errno);
  }
  ChildExitAlarm alarm;
  if (alarm.error()) return ForkExecFailure(path, alarm.error());

  pid_t pid;
  {
    // Held back so that a handler never sees a started child unrecorded,
    // and so that the child installs git's dispositions before any arrives.
    SignalBlock block;
    pid = ::fork();
    if (pid == 0) ExecChild(path.c_str(), args.data(), alarm, capture_write.get(), report_write.get());
    if (pid < 0) return ForkExecFailure(path, errno);
    SetRunningChild(pid);
  }
  capture_write.Close();
  report_write.Close();

  int exec_error = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof exec_error) {
    int ignored;
    WaitFor(pid, &ignored, 0);
    SetRunningChild(0);
    return ForkExecFailure(path, exec_error);
  }

  ChildExit result;
  bool reaped = false;
  pollfd watch[2] = {{capture_read.get(), POLLIN, 0}, {alarm.fd(), POLLIN, 0}};
  for (;;) {
    if (::poll(watch, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((watch[0].revents & (POLLIN | POLLHUP | POLLERR)) && !ReadSome(capture_read.get(), result.output)) break;
    if (watch[1].revents & POLLIN) {
      alarm.Drain();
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
