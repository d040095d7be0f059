// Stands in for a git that grows its output pipe, fills it in one write and
// exits at once, so that all it said is still in the pipe when it is reaped.
// Writes one line of x's and a last line "end", exactly as much as the pipe
// holds (1 MiB); exits 3 where the pipe cannot be grown.
//
//   pipe_filler           fills the pipe as it finds it
//   pipe_filler stop      first waits until its reader has taken everything
//                         written before, then stops its parent (ccommit)
//                         so that the fill is all still there when it exits
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace {

// The pipe holds nothing when the one write below must fit whole.
bool WaitUntilDrained() {
  for (int i = 0; i < 10000; ++i) {
    int held = 0;
    if (::ioctl(STDOUT_FILENO, FIONREAD, &held) != 0) return false;
    if (held == 0) return true;
    ::usleep(1000);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef F_SETPIPE_SZ
  if (argc > 1 && std::string(argv[1]) == "stop") {
    if (!WaitUntilDrained()) return 5;
    ::kill(::getppid(), SIGSTOP);
  }
  const int size = ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
  if (size < (1 << 20)) return 3;
  std::string text(static_cast<std::size_t>(size) - 4, 'x');
  text += "\nend";
  return ::write(STDOUT_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 4;
#else
  (void)argc;
  (void)argv;
  return 3;
#endif
}
