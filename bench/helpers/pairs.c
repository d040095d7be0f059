/* pairs RUNS WARMUP A... :: B...: times commands A and B interleaved
 * (A B A B ...), so that drift on a shared machine reaches both alike.
 * Standard output and error go to /dev/null; any run that fails stops it.
 * Prints three numbers: the median time of A and of B in seconds, and the
 * median of the ratios A/B taken pair by pair. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static double run_once(char **argv, posix_spawn_file_actions_t *actions) {
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], actions, NULL, argv, environ) != 0) {
    perror(argv[0]);
    exit(2);
  }
  int status;
  while (waitpid(pid, &status, 0) < 0) {
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "pairs: %s failed (status %d)\n", argv[0], status);
    exit(2);
  }
  return (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
}

static int by_value(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static double median(double *values, int n) {
  qsort(values, (size_t)n, sizeof *values, by_value);
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int main(int argc, char **argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: pairs RUNS WARMUP A... :: B...\n");
    return 2;
  }
  int runs = atoi(argv[1]), warmup = atoi(argv[2]);
  char **a = argv + 3, **b = NULL;
  for (int i = 3; i < argc; ++i) {
    if (strcmp(argv[i], "::") == 0) {
      argv[i] = NULL;
      b = argv + i + 1;
    }
  }
  if (runs < 1 || !b || !*b) return 2;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  for (int i = 0; i < warmup; ++i) {
    run_once(a, &actions);
    run_once(b, &actions);
  }
  double *ta = malloc(sizeof(double) * (size_t)runs), *tb = malloc(sizeof(double) * (size_t)runs),
         *ratio = malloc(sizeof(double) * (size_t)runs);
  for (int i = 0; i < runs; ++i) {
    ta[i] = run_once(a, &actions);
    tb[i] = run_once(b, &actions);
    ratio[i] = ta[i] / tb[i];
  }
  printf("%.9f %.9f %.6f\n", median(ta, runs), median(tb, runs), median(ratio, runs));
  return 0;
}
