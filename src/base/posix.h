// Small POSIX pieces that several rooms need, each written once: waiting
// for a child, close-on-exec pipes, a pipe that a signal handler writes to,
// and a signal's action changed for one scope.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include "base/fd.h"

namespace ccommit {

// waitpid(2), retried when a signal cuts it short.
pid_t WaitForPid(pid_t pid, int* status, int flags);

// A pipe whose ends are closed on exec, both non-blocking when asked; false
// (errno set) if it cannot be made.
bool MakeCloseOnExecPipe(Fd& read_end, Fd& write_end, bool nonblocking = false);

// Makes `fd` non-blocking, keeping its other status flags.
void SetNonBlocking(int fd);

// A pipe that a signal handler writes one byte to, so that a poll loop
// waiting on its read end wakes up.  Both ends are non-blocking and closed
// on exec: a full pipe already says "wake up", and a handler never waits.
class SelfPipe {
 public:
  // 0, or the errno why the pipe could not be made.
  int Open();
  bool is_open() const { return read_.valid(); }
  int read_fd() const { return read_.get(); }
  int write_fd() const { return write_.get(); }
  // Empties the pipe after a wake-up.
  void Drain() const;

 private:
  Fd read_, write_;
};

// For handlers: writes one byte to `fd` (when not negative), errno kept.
void WakeUp(int fd);

// Takes out of `set` the signals that a bad access or instruction raises:
// held back, they would end the process with no handler run.
void LeaveFaultsUnblocked(sigset_t& set);

// Holds back every signal (or only `set`) for one scope.
class BlockedSignals {
 public:
  explicit BlockedSignals(const sigset_t* set = nullptr);
  ~BlockedSignals();
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

 private:
  sigset_t previous_;
};

// A signal's action replaced for one scope and put back when it goes.
class SavedDisposition {
 public:
  SavedDisposition() = default;
  ~SavedDisposition() { Restore(); }
  SavedDisposition(const SavedDisposition&) = delete;
  SavedDisposition& operator=(const SavedDisposition&) = delete;

  // Installs `action` for `sig` and keeps what was there; false, with
  // nothing changed, when the system refuses.
  bool Replace(int sig, const struct sigaction& action);
  // Puts the kept action back; nothing when none is kept.
  void Restore();
  bool saved() const { return sig_ != 0; }
  bool previously_ignored() const;

 private:
  int sig_ = 0;
  struct sigaction previous_ {};
};

// A plain handler's action: `handler`, the `flags`, every signal held back
// while it runs when `block_all`.
struct sigaction HandlerAction(void (*handler)(int), int flags, bool block_all);

// Async-signal-safe: ends the process by `sig` as if nothing had caught it
// (or, for a signal that stops, stops it and returns once it goes on).
void RaiseWithDefaultAction(int sig);

}  // namespace ccommit
