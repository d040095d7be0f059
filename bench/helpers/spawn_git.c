#define _GNU_SOURCE
/* spawn_git FILE: the least any wrapper around git can do.  Runs
 * "git commit --amend -F FILE" (git found on PATH) with posix_spawn, standard
 * input on /dev/null and both output streams in one pipe, reads the pipe to
 * its end, waits, and writes what it read. */
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
static char output[1 << 20];

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, p[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, p[1], STDERR_FILENO);
  char *args[] = {"git", "commit", "--amend", "-F", argv[1], NULL};
  pid_t pid;
  if (posix_spawnp(&pid, "git", &actions, NULL, args, environ) != 0) return 1;
  close(p[1]);
  size_t size = 0;
  ssize_t n;
  while (size < sizeof output && (n = read(p[0], output + size, sizeof output - size)) > 0) size += (size_t)n;
  int status;
  if (waitpid(pid, &status, 0) != pid) return 1;
  for (size_t done = 0; done < size;) {
    ssize_t w = write(STDOUT_FILENO, output + done, size - done);
    if (w <= 0) break;
    done += (size_t)w;
  }
  return 0;
}
