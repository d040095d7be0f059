/* The floor for a large answer: reads standard input in 64 KiB blocks into a
 * new file in $TMPDIR (as the message file must be written), then deletes it.
 * One read copy and one file write, nothing else. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static char block[65536];

int main(void) {
  const char *dir = getenv("TMPDIR");
  char path[4096];
  snprintf(path, sizeof path, "%s/bench_spool_%ld", dir && *dir ? dir : "/tmp", (long)getpid());
  int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    perror(path);
    return 1;
  }
  ssize_t n;
  while ((n = read(STDIN_FILENO, block, sizeof block)) > 0) {
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(fd, block + done, (size_t)(n - done));
      if (w <= 0) {
        perror("write");
        unlink(path);
        return 1;
      }
      done += w;
    }
  }
  close(fd);
  unlink(path);
  return n < 0;
}
