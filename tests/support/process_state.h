// What a process is doing, as the kernel's scheduler last left it: whether
// it sleeps, is stopped or has ended.  Header-only, so that the helper
// programs that tests start, which link nothing of the tests' support, ask
// it the same way as the tests do.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>

#include "base/platform.h"

namespace ccommit::testing {

// The letter that stands for `pid`'s state (S sleeping, T stopped, Z a
// zombie, ...), or 0 when there is no such process.  Linux tells through
// /proc without starting anything; elsewhere ps tells, the portable build on
// Linux included.
inline char ProcessState(pid_t pid) {
#if CCOMMIT_LINUX
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The state follows the command's name, whose parentheses it may repeat.
  const std::size_t name_end = line.rfind(") ");
  return name_end == std::string::npos || name_end + 2 >= line.size() ? 0 : line[name_end + 2];
#else
  const std::string command = "ps -o stat= -p " + std::to_string(pid);
  FILE* ps = ::popen(command.c_str(), "r");
  if (!ps) return 0;
  const int state = std::fgetc(ps);
  ::pclose(ps);
  return state == EOF ? 0 : static_cast<char>(state);
#endif
}

// Whether `pid` sleeps (S, or I for a long sleep on the BSDs).
inline bool Asleep(pid_t pid) {
  const char state = ProcessState(pid);
  return state == 'S' || state == 'I';
}

// Whether `pid` is stopped (T).
inline bool Stopped(pid_t pid) {
  return ProcessState(pid) == 'T';
}

// Whether `pid` has ended: there is no such process, or only its zombie.
inline bool Gone(pid_t pid) {
  const char state = ProcessState(pid);
  return state == 0 || state == 'Z';
}

}  // namespace ccommit::testing
