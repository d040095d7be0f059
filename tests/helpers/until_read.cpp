// until_read PID: returns once the pipe on standard output holds nothing and
// PID, the pipe's reader, sleeps: all that was written has been taken and
// the reader is back waiting for more.  Whatever happens next, the reader
// must be woken for it.  Exits 1 if that moment has not come within ten
// seconds.
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

bool PipeEmpty() {
  int held = 0;
  return ::ioctl(STDOUT_FILENO, FIONREAD, &held) == 0 && held == 0;
}

// As ps shows it: S, or I for a long sleep on the BSDs.
bool Asleep(const std::string& pid) {
  const std::string command = "ps -o stat= -p " + pid;
  FILE* ps = ::popen(command.c_str(), "r");
  if (!ps) return false;
  const int state = std::fgetc(ps);
  ::pclose(ps);
  return state == 'S' || state == 'I';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // Once empty, the pipe stays so: the writer waits here.  The reader then
  // sleeps only where it waits for more.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(PipeEmpty() && Asleep(argv[1]))) {
    if (std::chrono::steady_clock::now() > deadline) return 1;
    ::usleep(1000);
  }
  return 0;
}
