// What a signal handler must be able to find: the one live temporary file
// and the running child.  While a SignalGuard lives, a terminating signal
// removes the file, passes the signal on to the child, and ends the process
// by that same signal.  Only async-signal-safe calls run in the handlers.
#pragma once

#include <signal.h>

#include <span>
#include <string_view>

#include "process/process.h"

namespace ccommit {

// Installs the handlers for the terminating signals that the process was not
// started with ignored, on a stack of their own (a stack overflow must still
// remove the file), and puts back what was there before on destruction.
class SignalGuard {
 public:
  SignalGuard();
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;
};

// The guarded signals and SIGCHLD, to hold back while a file is created and
// registered, with no handler running in between.  The faults a bad access
// raises are not among them: held back, they end the process unseen.
const sigset_t& GuardedSet();

// The path that a handler (or exit) removes, copied before the file is made
// so that publishing it allocates nothing; freed unless published.
class LiveFileName {
 public:
  explicit LiveFileName(std::string_view path);
  ~LiveFileName() { delete[] copy_; }
  LiveFileName(const LiveFileName&) = delete;
  LiveFileName& operator=(const LiveFileName&) = delete;
  // The file exists now: a handler or exit removes it from here on.
  void Publish();

 private:
  char* copy_;
};
void ForgetLiveFile();

// The child that a handler passes terminating signals on to; 0 for none.
ChildSlot& GuardedChild();

// The signals a SignalGuard catches, for tests that walk them all.
std::span<const int> GuardedSignals();

}  // namespace ccommit
