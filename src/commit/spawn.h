// Starting git for RunCaptured, the cheapest way the platform has, and
// learning when it has exited.  The child gets exactly what ccommit was
// started with: the signal mask and dispositions (SIGCHLD ignored included),
// standard input on /dev/null, both outputs on the capture and no other
// descriptor.  One header, one implementation a platform: a vfork-style
// clone(2) sharing our memory on Linux (spawn_clone.cpp), fork(2) elsewhere
// (spawn_fork.cpp); both share the child's steps and the watch (spawn.cpp).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

#include "base/base.h"
#include "commit/result.h"

namespace ccommit {

// Tells the capture loop when the child has exited, through a descriptor
// that polls readable then: a pidfd where the system has them, else a pipe
// that a SIGCHLD handler writes to.  Puts SIGCHLD and the mask back as they
// were when it goes.
class ChildExitWatch {
 public:
  ChildExitWatch();
  ~ChildExitWatch();
  ChildExitWatch(const ChildExitWatch&) = delete;
  ChildExitWatch& operator=(const ChildExitWatch&) = delete;

  // Before a child that reports through a pidfd is started: SIGCHLD needs
  // only not to be ignored, or the kernel would reap git before we read how
  // it ended.
  void PrepareForPidfd();
  void WatchPidfd(int pidfd);
  // Before a child is started without a pidfd: a handler, a pipe, and
  // SIGCHLD unblocked.  Returns 0, or the errno why it could not be set, and
  // then no child may be started: nothing would tell us when it exits.
  int WatchWithSignal();

  int fd() const { return fd_.get(); }
  // Empties the pipe after a wake-up; nothing to do for a pidfd.
  void Acknowledge();
  bool child_signal_ignored() const { return saved_.sa_handler == SIG_IGN; }
  // The mask the child must get: `current` unless the watch changed it.
  const sigset_t& MaskForChild(const sigset_t& current) const { return mask_changed_ ? mask_before_ : current; }

 private:
  Fd fd_, wake_write_;
  struct sigaction saved_ {};
  bool disposition_changed_ = false;
  bool mask_changed_ = false;
  sigset_t mask_before_;
};

// In the child, before exec: only async-signal-safe calls, and no writes but
// to the child's own stack (it may share our memory).  Every descriptor above
// 2 but `keep` is closed.  Returns the errno of the step that failed.
int ExecInChild(const char* path, char* const* argv, int output, int keep, const sigset_t& mask,
                bool child_signal_ignored);

// Starts `path` with `argv` (null-terminated) and its outputs on `output`,
// with every signal held back meanwhile, records it with SetRunningChild and
// arms `watch`.  Returns its pid, or the "fork/exec" failure (an exec that
// failed included; nothing is left running then).
Result<pid_t> StartChild(const std::string& path, char* const* argv, int output, ChildExitWatch& watch);

// A pipe whose ends are closed on exec; false (errno set) if it cannot be made.
bool MakeCloseOnExecPipe(Fd& read_end, Fd& write_end, bool nonblocking = false);

}  // namespace ccommit
