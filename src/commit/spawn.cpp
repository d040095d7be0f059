#include "commit/spawn.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "commit/signals.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace ccommit {
namespace {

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

void CloseInheritedDescriptors(int keep) {
  for (int fd = STDERR_FILENO + 1; fd < keep; ++fd) ::close(fd);
  const int first = keep < STDERR_FILENO ? STDERR_FILENO + 1 : keep + 1;
#ifdef CCOMMIT_HAVE_CLOSEFROM
  ::closefrom(first);
#else
  // Every descriptor lies below the soft limit it was opened under.
  struct rlimit limit {};
  rlim_t top = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) top = limit.rlim_cur;
  if (top > static_cast<rlim_t>(INT_MAX)) top = INT_MAX;
  for (int fd = first; static_cast<rlim_t>(fd) < top; ++fd) ::close(fd);
#endif
}

}  // namespace

bool MakeCloseOnExecPipe(Fd& read_end, Fd& write_end, bool nonblocking) {
  int fds[2];
#if defined(__linux__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__)
  // One call instead of three, and no moment without close-on-exec.
  if (::pipe2(fds, O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0)) != 0) return false;
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
#else
  if (::pipe(fds) != 0) return false;
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  for (int fd : fds) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (nonblocking) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
#endif
  return true;
}

ChildExitWatch::ChildExitWatch() {
  ::sigaction(SIGCHLD, nullptr, &saved_);
}

ChildExitWatch::~ChildExitWatch() {
  if (disposition_changed_) ::sigaction(SIGCHLD, &saved_, nullptr);
  wake_fd = -1;
  if (mask_changed_) ::sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
}

void ChildExitWatch::PrepareForPidfd() {
  if (!child_signal_ignored()) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  disposition_changed_ = ::sigaction(SIGCHLD, &action, nullptr) == 0;
}

void ChildExitWatch::WatchPidfd(int pidfd) {
  fd_ = Fd(pidfd);
}

int ChildExitWatch::WatchWithSignal() {
  // An inherited block would keep the news from us while something git
  // started still holds the capture; the child gets the block back.
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  mask_changed_ = ::sigprocmask(SIG_UNBLOCK, &child_signal, &mask_before_) == 0;
  if (!MakeCloseOnExecPipe(fd_, wake_write_, true)) return errno;
  wake_fd = wake_write_.get();
  struct sigaction action {};
  action.sa_handler = OnChildExit;
  action.sa_flags = SA_NOCLDSTOP | SA_RESTART;
  sigemptyset(&action.sa_mask);
  disposition_changed_ = ::sigaction(SIGCHLD, &action, nullptr) == 0;
  return 0;
}

void ChildExitWatch::Acknowledge() {
  if (!wake_write_.valid()) return;
  char bytes[64];
  while (::read(fd_.get(), bytes, sizeof bytes) > 0) {
  }
}

int ExecInChild(const char* path, char* const* argv, int output, int keep, const sigset_t& mask,
                bool child_signal_ignored) {
  RestoreSignalsInChild(mask, child_signal_ignored);
  int null = ::open("/dev/null", O_RDONLY);
  if (null >= 0 && ::dup2(null, STDIN_FILENO) >= 0 && ::dup2(output, STDOUT_FILENO) >= 0 &&
      ::dup2(output, STDERR_FILENO) >= 0) {
    CloseInheritedDescriptors(keep);
    ::execve(path, argv, environ);
  }
  return errno;
}

}  // namespace ccommit
