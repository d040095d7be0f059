/* feed FILE PROGRAM [ARG...]: runs PROGRAM with FILE as its standard input.
 * It replaces itself with PROGRAM (no fork), so a timed run costs one extra
 * exec of this tiny static program, the same for ccommit and its anchors. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: feed FILE PROGRAM [ARG...]\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) {
    perror(argv[1]);
    return 2;
  }
  if (fd != STDIN_FILENO) close(fd);
  execvp(argv[2], argv + 2);
  perror(argv[2]);
  return 127;
}
