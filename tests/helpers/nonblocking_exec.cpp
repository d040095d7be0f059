// nonblocking_exec FD... -- PROGRAM ARG...: sets O_NONBLOCK on the open files
// behind the given descriptors, as an earlier program may have left them,
// then runs the program.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const int fd = std::atoi(argv[i]);
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) return 125;
  }
  if (i + 1 >= argc) return 125;
  ::execv(argv[i + 1], argv + i + 1);
  return 127;
}
