// Inside the process room: starting a child with posix_spawn and learning
// when it has exited.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

#include "base/base.h"
#include "process/process.h"

namespace ccommit {

class ChildSignal;

// Tells a poll loop when one child has exited, through a descriptor that
// polls readable then: a pidfd where the system has them (on Linux, unless a
// sandbox refuses the call), else a pipe that a SIGCHLD handler writes to.
// From Prepare on, a watch shares the one ChildSignal: SIGCHLD is not
// ignored while any watch holds it (the kernel would reap the child before
// its status is read), and the last one to go puts SIGCHLD's action and the
// mask back.
class ExitWatch {
 public:
  ExitWatch() = default;
  ~ExitWatch();
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;

  // Before the child starts: 0, or the errno why nothing could tell of its
  // exit, and then it must not be started.
  int Prepare();
  // Once the child runs: 0, or the errno why it cannot be watched after all.
  int Arm(pid_t pid);
  int fd() const;
  // Empties the pipe after a wake-up; nothing to do for a pidfd.
  void Acknowledge();
  // After Prepare, the mask a child is to get: the current one, with SIGCHLD
  // held back again when a watch unblocked it.
  sigset_t MaskForChild() const;

 private:
  int UseSignal();

  Fd pidfd_, reserve_;
  SelfPipe pipe_;
  int wake_slot_ = -1;
  ChildSignal* signal_ = nullptr;  // held from Prepare on
};

// Starts `path` with `argv` (null-terminated), standard input on /dev/null
// and both outputs on `output`, with every signal held back meanwhile, and
// records it in `slot`.  Returns its pid, or the "fork/exec" failure.
Result<pid_t> Spawn(const std::string& path, char* const* argv, int output, const sigset_t& mask, ChildSlot* slot);

}  // namespace ccommit
