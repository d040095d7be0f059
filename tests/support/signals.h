// The signals the tests send one by one, named for the rows.
#pragma once

#include <signal.h>

#include <string>
#include <utility>
#include <vector>

namespace ccommit::testing {

// Every signal whose default action ends the process and that a handler can
// catch, written out here rather than taken from the code, so that a signal
// that a list in the code leaves out still has its row, and fails it.
inline std::vector<int> IntendedGuardedSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                              SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                              SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS};
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
#ifdef SIGEMT
  signals.push_back(SIGEMT);
#endif
#if defined(__linux__) && defined(SIGIO)
  // The BSDs and macOS ignore SIGIO by default; Linux ends the process.
  signals.push_back(SIGIO);
#endif
#ifdef SIGRTMAX
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
#endif
  return signals;
}

inline std::string SignalName(int sig) {
  static const std::pair<int, const char*> kNames[] = {
      {SIGHUP, "Hup"},   {SIGINT, "Int"},       {SIGQUIT, "Quit"}, {SIGILL, "Ill"},   {SIGTRAP, "Trap"},
      {SIGABRT, "Abrt"}, {SIGBUS, "Bus"},       {SIGFPE, "Fpe"},   {SIGUSR1, "Usr1"}, {SIGSEGV, "Segv"},
      {SIGUSR2, "Usr2"}, {SIGPIPE, "Pipe"},     {SIGALRM, "Alrm"}, {SIGTERM, "Term"}, {SIGXCPU, "Xcpu"},
      {SIGXFSZ, "Xfsz"}, {SIGVTALRM, "Vtalrm"}, {SIGPROF, "Prof"}, {SIGSYS, "Sys"}};
  for (const auto& [number, name] : kNames) {
    if (number == sig) return name;
  }
#ifdef SIGIO
  if (sig == SIGIO) return "Io";
#endif
#ifdef SIGPWR
  if (sig == SIGPWR) return "Pwr";
#endif
#ifdef SIGSTKFLT
  if (sig == SIGSTKFLT) return "Stkflt";
#endif
#ifdef SIGRTMIN
  if (sig == SIGRTMAX) return "RealTimeMax";
  if (sig >= SIGRTMIN && sig < SIGRTMAX) return "RealTime" + std::to_string(sig - SIGRTMIN);
#endif
  return "Signal" + std::to_string(sig);
}

}  // namespace ccommit::testing
