#include "commit/signals.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commit/commit.h"

namespace ccommit {
namespace {

// The signals whose default action ends the process and that a user, a
// terminal or a supervisor sends.  SIGPIPE and SIGXFSZ are here because a
// write can raise them while the file exists.
constexpr std::array<int, 9> kGuarded = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2};

std::atomic<char*> live_path{nullptr};
volatile sig_atomic_t running_child = 0;
struct sigaction saved[kGuarded.size()];
bool installed[kGuarded.size()];
bool exit_hook_registered = false;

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

sigset_t GuardedSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kGuarded) sigaddset(&set, sig);
  sigaddset(&set, SIGCHLD);
  return set;
}

}  // namespace

SignalGuard::SignalGuard() {
  for (std::size_t i = 0; i < kGuarded.size(); ++i) {
    installed[i] = false;
    if (::sigaction(kGuarded[i], nullptr, &saved[i]) != 0) continue;
    // Whoever started us with a signal ignored (nohup) meant it to be.
    if (saved[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnTerminatingSignal;
    sigfillset(&action.sa_mask);
    installed[i] = ::sigaction(kGuarded[i], &action, nullptr) == 0;
  }
}

SignalGuard::~SignalGuard() {
  for (std::size_t i = 0; i < kGuarded.size(); ++i) {
    if (installed[i]) ::sigaction(kGuarded[i], &saved[i], nullptr);
    installed[i] = false;
  }
}

SignalBlock::SignalBlock() {
  sigset_t set = GuardedSet();
  ::sigprocmask(SIG_BLOCK, &set, &previous_);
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
  for (std::size_t i = 0; i < kGuarded.size(); ++i) {
    if (installed[i]) ::sigaction(kGuarded[i], &saved[i], nullptr);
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
  return kGuarded;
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
  Stdout.Flush();
  RaiseWithDefaultAction(signal);
}

}  // namespace ccommit
