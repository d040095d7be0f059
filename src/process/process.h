// The process room: finding a program on $PATH, starting it with its output
// captured, and learning when it has exited.
//
//   Result<std::string> git = LookPath("git", std::getenv("PATH"));
//   Result<ChildExit> run = RunCaptured(git.value(), {"git", "log"});
//
// A child gets standard input on /dev/null, standard output and error
// joined into one capture, no other descriptor, the signal mask of its
// caller and every signal this program catches (and SIGCHLD) at its
// default action; what the caller ignores stays ignored.  Its exit is
// learnt through a pidfd where the system offers one, else through SIGCHLD,
// which is at its default or a handler of this room while a child runs
// here and put back afterwards.  Other rooms' handlers are left alone.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"
#include "process/capture.h"  // IWYU pragma: export

namespace ccommit {

// Looks `name` up in the directories of `search_path` (":"-separated, an
// empty entry meaning the current directory), as a shell would.  A match
// found through a relative entry is refused: which program that is depends
// on where the user stands.
Result<std::string> LookPath(std::string_view name, const char* search_path);

// Where a started child's pid is kept for a signal handler to find: set with
// every signal held back, so that no handler sees the child started but not
// recorded, and 0 again once it is reaped.
using ChildSlot = volatile sig_atomic_t;

// A program started with its output captured, running until it has exited or this object
// goes (then it is killed with SIGKILL and reaped).
class Running {
 public:
  // `path` with `argv` (argv[0] included), in the current directory and
  // environment.  A failure reads "fork/exec <path>: <reason>", a failed
  // exec included; nothing is left running then.
  static Result<Running> Start(const std::string& path, const std::vector<std::string>& argv,
                               ChildSlot* slot = nullptr);
  Running(Running&&) noexcept;
  Running& operator=(Running&&) = delete;
  ~Running();
  // Descriptors to poll for POLLIN while waiting for this child (its capture, its exit watch).
  std::span<const int> fds() const;
  // Takes what is ready without blocking; true once the child has exited and its output is in.
  bool Step();
  // Where polling itself fails: the output is given up and the exit waited
  // for; status() and wait_error() are valid then.
  void WaitToEnd();
  const Capture& output() const;  // what it wrote so far
  Capture& output();              // the same, for taking it once the child is done
  int status() const;             // as waitpid reports it; valid once Step() returned true
  // The errno of a wait that failed (the child was not ours to reap); 0
  // when status() is the child's.
  int wait_error() const;

 private:
  struct State;
  explicit Running(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

struct ChildExit {
  int status = 0;  // as waitpid reports it
  Capture output;
};

// Runs `path` to its exit, draining its capture meanwhile.  Returns once the
// child has exited, even if something it started still holds the capture.
Result<ChildExit> RunCaptured(const std::string& path, const std::vector<std::string>& argv, ChildSlot* slot = nullptr);

// Called once at start-up, before any descriptor of the program's own is
// open: closes what the caller left open above standard error where the
// system cannot have each child's start close it.
void CloseStrayDescriptors();

}  // namespace ccommit
