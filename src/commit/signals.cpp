#include "commit/signals.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "commit/commit.h"

namespace ccommit {
namespace {

// Every catchable signal whose default action ends the process: whichever
// of them comes while the file exists must not leave it behind, nor leave git
// to make a commit that our caller believes failed.
std::span<const int> Guarded() {
  return CatchableTerminatingSignals();
}

constexpr std::size_t kMaxGuarded = 128;

std::atomic<char*> live_path{nullptr};
ChildSlot running_child = 0;
SavedDisposition saved[kMaxGuarded];
bool exit_hook_registered = false;

// The handlers' own stack: one that has overflowed cannot run them.  Pages
// never touched cost nothing.
alignas(64) char handler_stack[64 * 1024];
stack_t stack_before;
bool stack_installed = false;

void RemoveLiveFile() {
  if (char* path = live_path.load()) ::unlink(path);
}

void OnTerminatingSignal(int sig) {
  const int saved_errno = errno;
  const pid_t child = running_child;
  // Ctrl-C and Ctrl-\ reach git from the terminal itself; like system(3),
  // wait for git to answer them rather than dying under it.
  if (child > 0 && (sig == SIGINT || sig == SIGQUIT)) {
    errno = saved_errno;
    return;
  }
  if (child > 0) ::kill(child, sig);
  RemoveLiveFile();
  RaiseWithDefaultAction(sig);
  errno = saved_errno;
}

void UseHandlerStack() {
  stack_t stack{};
  stack.ss_sp = handler_stack;
  stack.ss_size = sizeof handler_stack;
  stack.ss_flags = 0;
  stack_installed = ::sigaltstack(&stack, &stack_before) == 0;
}

}  // namespace

SignalGuard::SignalGuard() {
  UseHandlerStack();
  const struct sigaction action = HandlerAction(OnTerminatingSignal, SA_ONSTACK, true);
  // One call a signal: install, and learn what was there.  Held back
  // meanwhile, so that a signal we were started with ignored cannot reach
  // the handler before it is ignored again.
  BlockedSignals block(&GuardedSet());
  const std::span<const int> list = Guarded();
  for (std::size_t i = 0; i < list.size() && i < kMaxGuarded; ++i) {
    // Whoever started us with a signal ignored (nohup) meant it to be.
    if (saved[i].Replace(list[i], action) && saved[i].previously_ignored()) saved[i].Restore();
  }
}

SignalGuard::~SignalGuard() {
  for (SavedDisposition& one : saved) one.Restore();
  if (stack_installed) ::sigaltstack(&stack_before, nullptr);
  stack_installed = false;
}

const sigset_t& GuardedSet() {
  static const sigset_t set = [] {
    sigset_t all;
    sigemptyset(&all);
    for (int sig : Guarded()) sigaddset(&all, sig);
    sigaddset(&all, SIGCHLD);
    LeaveFaultsUnblocked(all);
    return all;
  }();
  return set;
}

LiveFileName::LiveFileName(std::string_view path) : copy_(new char[path.size() + 1]) {
  std::memcpy(copy_, path.data(), path.size());
  copy_[path.size()] = '\0';
  if (!exit_hook_registered) {
    // exit() from anywhere runs no destructors of the frames it leaves.
    exit_hook_registered = std::atexit(RemoveLiveFile) == 0;
  }
}

void LiveFileName::Publish() {
  delete[] live_path.exchange(std::exchange(copy_, nullptr));
}

void ForgetLiveFile() {
  delete[] live_path.exchange(nullptr);
}

ChildSlot& GuardedChild() {
  return running_child;
}

std::span<const int> GuardedSignals() {
  return Guarded();
}

void DieBySignal(int signal) {
  struct sigaction current {};
  if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
  RaiseWithDefaultAction(signal);
}

}  // namespace ccommit
