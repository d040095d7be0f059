#include "commit/signals.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commit/commit.h"

namespace ccommit {
namespace {

// Every catchable signal whose default action ends the process: whichever
// of them comes while the file exists must not leave it behind, nor leave git
// to make a commit that our caller believes failed.
constexpr int kStandardGuarded[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#if defined(SIGIO) && defined(__linux__)
    SIGIO,  // ignored by default on the BSDs
#endif
};

// The catchable signals whose default does not end the process (SIGCHLD
// aside): no guard for them, but a handler someone set must not run in git.
constexpr int kNotTerminating[] = {
    SIGCONT,  SIGTSTP, SIGTTIN, SIGTTOU, SIGURG,
#ifdef SIGWINCH
    SIGWINCH,
#endif
#ifdef SIGINFO
    SIGINFO,
#endif
#if defined(SIGIO) && !defined(__linux__)
    SIGIO,
#endif
};

#ifdef SIGRTMAX
constexpr std::size_t kMaxRealTime = 64;
#else
constexpr std::size_t kMaxRealTime = 0;
#endif
constexpr std::size_t kMaxGuarded = std::size(kStandardGuarded) + kMaxRealTime;

struct GuardedList {
  int signals[kMaxGuarded];
  std::size_t count = 0;
  sigset_t set;  // the signals above and SIGCHLD

  GuardedList() {
    for (int sig : kStandardGuarded) signals[count++] = sig;
#ifdef SIGRTMAX
    // The C library keeps the lowest few for itself; SIGRTMIN is above them.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX && count < kMaxGuarded; ++sig) signals[count++] = sig;
#endif
    sigemptyset(&set);
    for (std::size_t i = 0; i < count; ++i) sigaddset(&set, signals[i]);
    sigaddset(&set, SIGCHLD);
  }
};

const GuardedList& Guarded() {
  static const GuardedList list;
  return list;
}

std::atomic<char*> live_path{nullptr};
volatile sig_atomic_t running_child = 0;
struct sigaction saved[kMaxGuarded];
bool installed[kMaxGuarded];
bool exit_hook_registered = false;
// The process that installed the guard's handlers.
pid_t guard_owner = 0;

void RemoveLiveFile() {
  if (char* path = live_path.load()) ::unlink(path);
}

// Async-signal-safe: ends the process by `sig` as if nothing had caught it.
void RaiseWithDefaultAction(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  (void)::raise(sig);
}

void OnTerminatingSignal(int sig) {
  // In a child on its way to exec git (it may share our memory), act as the
  // default that exec would have put back: end the child, touching nothing
  // of ours.  Returning instead would drop the signal, or repeat a fault.
  if (::getpid() != guard_owner) {
    RaiseWithDefaultAction(sig);
    return;
  }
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

}  // namespace

SignalGuard::SignalGuard() {
  const GuardedList& list = Guarded();
  struct sigaction action {};
  action.sa_handler = OnTerminatingSignal;
  sigfillset(&action.sa_mask);
  guard_owner = ::getpid();
  // One call a signal: install, and learn what was there.  Held back
  // meanwhile, so that a signal we were started with ignored cannot reach
  // the handler before it is ignored again.
  SignalBlock block;
  for (std::size_t i = 0; i < list.count; ++i) {
    installed[i] = ::sigaction(list.signals[i], &action, &saved[i]) == 0;
    // Whoever started us with a signal ignored (nohup) meant it to be.
    if (installed[i] && saved[i].sa_handler == SIG_IGN) {
      ::sigaction(list.signals[i], &saved[i], nullptr);
      installed[i] = false;
    }
  }
}

SignalGuard::~SignalGuard() {
  const GuardedList& list = Guarded();
  for (std::size_t i = 0; i < list.count; ++i) {
    if (installed[i]) ::sigaction(list.signals[i], &saved[i], nullptr);
    installed[i] = false;
  }
}

SignalBlock::SignalBlock(Which which) {
  sigset_t all;
  if (which == kAll) sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, which == kAll ? &all : &Guarded().set, &previous_);
}

SignalBlock::~SignalBlock() {
  ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void RegisterLiveFile(std::string_view path) {
  if (!exit_hook_registered) {
    // exit() from anywhere runs no destructors of the frames it leaves.
    exit_hook_registered = std::atexit(RemoveLiveFile) == 0;
  }
  char* copy = new char[path.size() + 1];
  std::memcpy(copy, path.data(), path.size());
  copy[path.size()] = '\0';
  delete[] live_path.exchange(copy);
}

void ForgetLiveFile() {
  delete[] live_path.exchange(nullptr);
}

void SetRunningChild(pid_t pid) {
  running_child = pid;
}

void RestoreSignalsInChild(const sigset_t& mask, bool child_signal_ignored) {
  // The guard's own handlers act as the default outside this process and
  // are reset by exec.  Any other handler (the line editor's, say) must not run here
  // at all: until exec the child may share our memory.  What is ignored
  // stays ignored.
  const GuardedList& list = Guarded();
  bool guard_active = false;
  for (std::size_t i = 0; i < list.count && !guard_active; ++i) guard_active = installed[i];
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  const auto reset_if_caught = [&fallback](int sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) == 0 && (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)) {
      return;
    }
    ::sigaction(sig, &fallback, nullptr);
  };
  for (int sig : kNotTerminating) reset_if_caught(sig);
  if (!guard_active) {
    for (std::size_t i = 0; i < list.count; ++i) reset_if_caught(list.signals[i]);
  }
  // Our SIGCHLD handler must not run in git (exec would reset it, but git's
  // own children may come first); an inherited SIG_IGN is git's to have.
  struct sigaction child_action {};
  child_action.sa_handler = child_signal_ignored ? SIG_IGN : SIG_DFL;
  sigemptyset(&child_action.sa_mask);
  ::sigaction(SIGCHLD, &child_action, nullptr);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
}

std::span<const int> GuardedSignals() {
  const GuardedList& list = Guarded();
  return {list.signals, list.count};
}

std::string_view SignalDescription(int signal, char (&scratch)[32]) {
  // Fixed wording, so that the text is the same on every system and locale.
  switch (signal) {
    case SIGHUP: return "hangup";
    case SIGINT: return "interrupt";
    case SIGQUIT: return "quit";
    case SIGILL: return "illegal instruction";
    case SIGTRAP: return "trace/breakpoint trap";
    case SIGABRT: return "aborted";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGKILL: return "killed";
    case SIGUSR1: return "user defined signal 1";
    case SIGSEGV: return "segmentation fault";
    case SIGUSR2: return "user defined signal 2";
    case SIGPIPE: return "broken pipe";
    case SIGALRM: return "alarm clock";
    case SIGTERM: return "terminated";
    case SIGCHLD: return "child exited";
    case SIGCONT: return "continued";
    case SIGSTOP: return "stopped (signal)";
    case SIGTSTP: return "stopped";
    case SIGTTIN: return "stopped (tty input)";
    case SIGTTOU: return "stopped (tty output)";
    case SIGURG: return "urgent I/O condition";
    case SIGXCPU: return "CPU time limit exceeded";
    case SIGXFSZ: return "file size limit exceeded";
    case SIGVTALRM: return "virtual timer expired";
    case SIGPROF: return "profiling timer expired";
    case SIGSYS: return "bad system call";
#ifdef SIGSTKFLT
    case SIGSTKFLT: return "stack fault";
#endif
#ifdef SIGPWR
    case SIGPWR: return "power failure";
#endif
#ifdef SIGEMT
    case SIGEMT: return "EMT trap";
#endif
#ifdef SIGWINCH
    case SIGWINCH: return "window changed";
#endif
#ifdef SIGIO
    case SIGIO: return "I/O possible";
#endif
    default: break;
  }
  int n = std::snprintf(scratch, sizeof scratch, "signal %d", signal);
  return {scratch, n > 0 ? static_cast<std::size_t>(n) : 0};
}

void DieBySignal(int signal) {
  struct sigaction current {};
  if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
  RaiseWithDefaultAction(signal);
}

}  // namespace ccommit
