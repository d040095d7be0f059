// Stands in for a git that grows its output pipe, fills it in one write and
// exits at once, so that all it said is still in the pipe when it is reaped.
// Writes one line of x's and a last line "end", exactly as much as the pipe
// holds; exits 3 where the pipe cannot be grown.
#include <fcntl.h>
#include <unistd.h>

#include <string>

int main() {
#ifdef F_SETPIPE_SZ
  const int size = ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
  if (size < (1 << 20)) return 3;
  std::string text(static_cast<std::size_t>(size) - 4, 'x');
  text += "\nend";
  return ::write(STDOUT_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 4;
#else
  return 3;
#endif
}
