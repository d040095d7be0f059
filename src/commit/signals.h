// What a signal handler must be able to find: the one live temporary file
// and the running child.  While a SignalGuard lives, a terminating signal
// removes the file, passes the signal on to the child, and ends the process
// by that same signal.  Only async-signal-safe calls run in the handlers.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <span>
#include <string_view>

namespace ccommit {

// Installs the handlers for the terminating signals that the process was not
// started with ignored, and puts back what was there before on destruction.
class SignalGuard {
 public:
  SignalGuard();
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;
};

// Blocks the guarded signals (or, with kAll, every signal) for one scope, so
// that a file can be created and registered, or a child started and
// recorded, with no handler running in between.
class SignalBlock {
 public:
  enum Which { kGuarded, kAll };
  explicit SignalBlock(Which which = kGuarded);
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;
  // The mask as it was before.
  const sigset_t& previous() const { return previous_; }

 private:
  sigset_t previous_;
};

// The path that a handler (or exit) removes; the registry keeps its own copy.
void RegisterLiveFile(std::string_view path);
void ForgetLiveFile();

// The child that a handler passes terminating signals on to; 0 for none.
void SetRunningChild(pid_t pid);

// In a freshly forked child: gives back the dispositions and the mask that the
// process was started with, so git sees the signals as its caller set them.
void RestoreSignalsInChild(const sigset_t& mask, bool child_signal_ignored);

// The signals a SignalGuard catches, for tests that walk them all.
std::span<const int> GuardedSignals();

// The fixed lowercase description used in "signal: ..." texts.
std::string_view SignalDescription(int signal, char (&scratch)[32]);

}  // namespace ccommit
