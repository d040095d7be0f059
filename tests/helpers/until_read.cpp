// until_read PID: returns once the pipe on standard output holds nothing and
// PID, the pipe's reader, sleeps: all that was written has been taken and
// the reader is back waiting for more.  Whatever happens next, the reader
// must be woken for it.  Exits 1 if that moment has not come within ten
// seconds.
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/process_state.h"

namespace {

bool PipeEmpty() {
  int held = 0;
  return ::ioctl(STDOUT_FILENO, FIONREAD, &held) == 0 && held == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto reader = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
  // Once empty, the pipe stays so: the writer waits here.  The reader then
  // sleeps only where it waits for more.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(PipeEmpty() && ccommit::testing::Asleep(reader))) {
    if (std::chrono::steady_clock::now() > deadline) return 1;
    ::usleep(1000);
  }
  return 0;
}
