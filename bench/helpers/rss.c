/* rss FILE PROGRAM [ARG...]: runs PROGRAM with FILE as standard input and
 * standard output and error on /dev/null, and prints the peak resident set
 * size in KiB that wait4 reports for it.
 *
 * On Linux that figure is the larger of the child's own peak and the peaks
 * of the descendants it has waited for (ccommit waits for git), so the
 * benchmark's fake git reports its own peak too (see fake_git.c) to show
 * which of the two the figure is. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: rss FILE PROGRAM [ARG...]\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 2;
  }
  if (pid == 0) {
    int in = open(argv[1], O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
      perror("rss: redirect");
      _exit(126);
    }
    close(in);
    close(out);
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) {
    perror("wait4");
    return 2;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "rss: %s did not exit with status 0 (wait status %d)\n", argv[2], status);
    return 1;
  }
  printf("%ld\n", usage.ru_maxrss);
  return 0;
}
