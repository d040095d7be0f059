#include "base/signals.h"

#include <signal.h>

#include <cstddef>
#include <cstdio>
#include <iterator>

namespace ccommit {
namespace {

struct SignalInfo {
  int number;
  bool terminates;               // its default action ends the process
  std::string_view description;  // fixed lowercase wording
};

// Linux ends the process on SIGIO; the BSDs and macOS ignore it.
#ifdef __linux__
constexpr bool kIoTerminates = true;
#else
constexpr bool kIoTerminates = false;
#endif

constexpr SignalInfo kTable[] = {
    {SIGHUP, true, "hangup"},
    {SIGINT, true, "interrupt"},
    {SIGQUIT, true, "quit"},
    {SIGILL, true, "illegal instruction"},
    {SIGTRAP, true, "trace/breakpoint trap"},
    {SIGABRT, true, "aborted"},
    {SIGBUS, true, "bus error"},
    {SIGFPE, true, "floating point exception"},
    {SIGKILL, true, "killed"},
    {SIGUSR1, true, "user defined signal 1"},
    {SIGSEGV, true, "segmentation fault"},
    {SIGUSR2, true, "user defined signal 2"},
    {SIGPIPE, true, "broken pipe"},
    {SIGALRM, true, "alarm clock"},
    {SIGTERM, true, "terminated"},
    {SIGCHLD, false, "child exited"},
    {SIGCONT, false, "continued"},
    {SIGSTOP, false, "stopped (signal)"},
    {SIGTSTP, false, "stopped"},
    {SIGTTIN, false, "stopped (tty input)"},
    {SIGTTOU, false, "stopped (tty output)"},
    {SIGURG, false, "urgent I/O condition"},
    {SIGXCPU, true, "CPU time limit exceeded"},
    {SIGXFSZ, true, "file size limit exceeded"},
    {SIGVTALRM, true, "virtual timer expired"},
    {SIGPROF, true, "profiling timer expired"},
    {SIGSYS, true, "bad system call"},
    // Not in POSIX, but on every system ccommit builds for.
    {SIGWINCH, false, "window changed"},
    {SIGIO, kIoTerminates, "I/O possible"},
// Linux's own; some of its architectures lack the stack fault.
#ifdef SIGPWR
    {SIGPWR, true, "power failure"},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, true, "stack fault"},
#endif
// The BSDs' and macOS's own.
#if defined(SIGEMT) && defined(SIGINFO)
    {SIGEMT, true, "EMT trap"},
    {SIGINFO, false, "information request"},
#endif
};

#ifdef SIGRTMAX
constexpr std::size_t kMaxRealTime = 64;
#else
constexpr std::size_t kMaxRealTime = 0;
#endif

struct TerminatingList {
  int signals[std::size(kTable) + kMaxRealTime];
  std::size_t count = 0;

  TerminatingList() {
    for (const SignalInfo& info : kTable) {
      if (info.terminates && info.number != SIGKILL) signals[count++] = info.number;
    }
#ifdef SIGRTMAX
    // The C library keeps the lowest few for itself; SIGRTMIN is above them.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX && count < std::size(signals); ++sig) signals[count++] = sig;
#endif
  }
};

}  // namespace

std::span<const int> CatchableTerminatingSignals() {
  static const TerminatingList list;
  return {list.signals, list.count};
}

std::string_view SignalDescription(int signal, char (&scratch)[32]) {
  for (const SignalInfo& info : kTable) {
    if (info.number == signal) return info.description;
  }
  const int n = std::snprintf(scratch, sizeof scratch, "signal %d", signal);
  return {scratch, n > 0 ? static_cast<std::size_t>(n) : 0};
}

}  // namespace ccommit
