#include "base/posix.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace ccommit {

pid_t WaitForPid(pid_t pid, int* status, int flags) {
  for (;;) {
    const pid_t got = ::waitpid(pid, status, flags);
    if (got >= 0 || errno != EINTR) return got;
  }
}

void SetNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool MakeCloseOnExecPipe(Fd& read_end, Fd& write_end, bool nonblocking) {
  int fds[2];
#ifdef CCOMMIT_HAVE_PIPE2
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
    if (nonblocking) SetNonBlocking(fd);
  }
#endif
  return true;
}

int SelfPipe::Open() {
  if (is_open()) return 0;
  return MakeCloseOnExecPipe(read_, write_, true) ? 0 : errno;
}

void SelfPipe::Drain() const {
  char bytes[64];
  while (read_.valid() && ::read(read_.get(), bytes, sizeof bytes) > 0) {
  }
}

void WakeUp(int fd) {
  if (fd < 0) return;
  const int saved_errno = errno;
  const char byte = 0;
  (void)::write(fd, &byte, 1);
  errno = saved_errno;
}

void LeaveFaultsUnblocked(sigset_t& set) {
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS}) sigdelset(&set, sig);
}

BlockedSignals::BlockedSignals(const sigset_t* set) {
  sigset_t all;
  if (!set) sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, set ? set : &all, &previous_);
}

BlockedSignals::~BlockedSignals() {
  ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

bool SavedDisposition::Replace(int sig, const struct sigaction& action) {
  Restore();
  if (::sigaction(sig, &action, &previous_) != 0) return false;
  sig_ = sig;
  return true;
}

void SavedDisposition::Restore() {
  if (sig_ == 0) return;
  ::sigaction(sig_, &previous_, nullptr);
  sig_ = 0;
}

bool SavedDisposition::previously_ignored() const {
  return (previous_.sa_flags & SA_SIGINFO) == 0 && previous_.sa_handler == SIG_IGN;
}

struct sigaction HandlerAction(void (*handler)(int), int flags, bool block_all) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  if (block_all) {
    sigfillset(&action.sa_mask);
  } else {
    sigemptyset(&action.sa_mask);
  }
  return action;
}

void RaiseWithDefaultAction(int sig) {
  const struct sigaction action = HandlerAction(SIG_DFL, 0, false);
  ::sigaction(sig, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  (void)::raise(sig);
}

}  // namespace ccommit
