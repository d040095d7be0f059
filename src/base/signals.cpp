#include "base/signals.h"

#include <signal.h>

#include <cstddef>
#include <cstdio>
#include <iterator>

namespace ccommit {
namespace {

// Linux ends the process on SIGIO; the BSDs and macOS ignore it.
#ifdef __linux__
constexpr bool kIoTerminates = true;
#else
constexpr bool kIoTerminates = false;
#endif

constexpr SignalInfo kTable[] = {
    {SIGHUP, "hangup", true},
    {SIGINT, "interrupt", true},
    {SIGQUIT, "quit", true},
    {SIGILL, "illegal instruction", true},
    {SIGTRAP, "trace/breakpoint trap", true},
    {SIGABRT, "aborted", true},
    {SIGBUS, "bus error", true},
    {SIGFPE, "floating point exception", true},
    {SIGKILL, "killed", true},
    {SIGUSR1, "user defined signal 1", true},
    {SIGSEGV, "segmentation fault", true},
    {SIGUSR2, "user defined signal 2", true},
    {SIGPIPE, "broken pipe", true},
    {SIGALRM, "alarm clock", true},
    {SIGTERM, "terminated", true},
    {SIGCHLD, "child exited", false},
    {SIGCONT, "continued", false},
    {SIGSTOP, "stopped (signal)", false},
    {SIGTSTP, "stopped", false},
    {SIGTTIN, "stopped (tty input)", false},
    {SIGTTOU, "stopped (tty output)", false},
    {SIGURG, "urgent I/O condition", false},
    {SIGXCPU, "CPU time limit exceeded", true},
    {SIGXFSZ, "file size limit exceeded", true},
    {SIGVTALRM, "virtual timer expired", true},
    {SIGPROF, "profiling timer expired", true},
    {SIGSYS, "bad system call", true},
#ifdef SIGSTKFLT
    {SIGSTKFLT, "stack fault", true},
#endif
#ifdef SIGPWR
    {SIGPWR, "power failure", true},
#endif
#ifdef SIGEMT
    {SIGEMT, "EMT trap", true},
#endif
#ifdef SIGWINCH
    {SIGWINCH, "window changed", false},
#endif
#ifdef SIGINFO
    {SIGINFO, "", false},
#endif
#ifdef SIGIO
    {SIGIO, "I/O possible", kIoTerminates},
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

std::span<const SignalInfo> SignalTable() {
  return kTable;
}

std::span<const int> CatchableTerminatingSignals() {
  static const TerminatingList list;
  return {list.signals, list.count};
}

std::string_view SignalDescription(int signal, char (&scratch)[32]) {
  for (const SignalInfo& info : kTable) {
    if (info.number == signal && !info.description.empty()) return info.description;
  }
  const int n = std::snprintf(scratch, sizeof scratch, "signal %d", signal);
  return {scratch, n > 0 ? static_cast<std::size_t>(n) : 0};
}

}  // namespace ccommit
