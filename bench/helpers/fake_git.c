/* A stand-in for git that reads nothing and writes OUTPUT_BYTES bytes of
 * text to standard output (none by default).  When BENCH_GIT_RSS names a
 * file, it writes its own peak resident set size in KiB there: that peak
 * includes the copy of its parent it was forked as, up to the exec. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#ifndef OUTPUT_BYTES
#define OUTPUT_BYTES 0
#endif

static char chunk[65536];

int main(void) {
  long long left = OUTPUT_BYTES;
  if (left > 0) {
    for (size_t i = 0; i < sizeof chunk; ++i) chunk[i] = (i % 64 == 63) ? '\n' : (char)('a' + i % 26);
  }
  while (left > 0) {
    size_t n = left < (long long)sizeof chunk ? (size_t)left : sizeof chunk;
    ssize_t w = write(STDOUT_FILENO, chunk, n);
    if (w <= 0) return 1;
    left -= w;
  }
  const char *report = getenv("BENCH_GIT_RSS");
  if (report && *report) {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    char line[32];
    int len = snprintf(line, sizeof line, "%ld\n", usage.ru_maxrss);
    int fd = open(report, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      (void)!write(fd, line, (size_t)len);
      close(fd);
    }
  }
  return 0;
}
