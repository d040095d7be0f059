/* The line editor on a pseudo-terminal (80x24), driven as a user would.
 *
 *   pty_editor paste FILE CCOMMIT
 *       answers type, scope and subject, pastes FILE into the body as one
 *       bracketed paste and prints "BYTES SECONDS": what ccommit wrote to
 *       the terminal from the paste until the next prompt, and how long that
 *       took.
 *   pty_editor cat FILE
 *       the same figures for cat writing FILE to a terminal alike.
 *   pty_editor settle FILE CCOMMIT
 *   pty_editor settle FILE ECHO raw
 *       pastes FILE into the body (or into ECHO, a program that echoes
 *       what it reads, with `raw`) and prints "BYTES SECONDS CPU": what was
 *       written to the terminal until the paste's last bytes showed, how
 *       long that took, and the program's processor seconds for it.
 *   pty_editor end|middle FILE KEYS CCOMMIT
 *   pty_editor end FILE KEYS ECHO raw
 *       with FILE pasted into the body (the cursor at its end, or in its
 *       middle: the second half pasted first, then Home, then the first),
 *       types KEYS letters one at a time and prints "BYTES CPU WALL" per
 *       key: bytes written to the terminal, the program's processor
 *       seconds, and the seconds until the key's first byte showed.
 *   pty_editor first DELAY_MS CCOMMIT
 *       the first question about a width, over a relay that delays every
 *       answer by DELAY_MS: types "ab 👨‍👩‍👧" at the subject, then "x" right
 *       after, and prints "DRAWN ECHO RIGHT BYTES": milliseconds until the
 *       answer is first drawn, until the "x" is (typing does not wait for
 *       the answer), until the screen is redrawn after the answer came,
 *       and the bytes written for it all.
 *
 * Like a terminal, it answers cursor position requests (CSI 6 n): the
 * column after the characters written since the last CR, by the C
 * library's wcwidth in C.UTF-8 (the editor asks about a cluster written at
 * the start of a row), DELAY_MS late (0 but for `first`).
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

static int master = -1;
static double delay;   /* seconds an answer to CSI 6 n waits */
static size_t scanned; /* seen[0, scanned) searched for CSI 6 n */
struct answer {
  double due;
  char bytes[32];
};
static struct answer answers[256];
static int answers_held;
static int questions; /* CSI 6 n seen */
static pid_t child = -1;
static char* seen; /* everything read from the terminal */
static size_t seen_size, seen_cap;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static void start(char* const argv[]) {
  master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) || unlockpt(master)) exit(2);
  struct winsize size = {.ws_row = 24, .ws_col = 80};
  ioctl(master, TIOCSWINSZ, &size);
  const char* slave = ptsname(master);
  child = fork();
  if (child < 0) exit(2);
  if (child == 0) {
    setsid();
    int fd = open(slave, O_RDWR);
    if (fd < 0) _exit(126);
    ioctl(fd, TIOCSCTTY, 0);
    for (int i = 0; i <= 2; ++i) dup2(fd, i);
    if (fd > 2) close(fd);
    close(master);
    setenv("TERM", "xterm", 1);
    execv(argv[0], argv);
    _exit(127);
  }
}

/* The column after what was written since the last CR before `end`. */
static int column_before(size_t end) {
  size_t start = end;
  while (start > 0 && seen[start - 1] != '\r' && seen[start - 1] != '\n') --start;
  mbstate_t state;
  memset(&state, 0, sizeof state);
  int col = 0;
  for (size_t at = start; at < end;) {
    wchar_t wc;
    size_t n = mbrtowc(&wc, seen + at, end - at, &state);
    if (n == 0 || n == (size_t)-1 || n == (size_t)-2) {
      memset(&state, 0, sizeof state);
      ++at;
      continue;
    }
    if (wc == 0x1b) break; /* an escape sequence: not text */
    int w = wcwidth(wc);
    if (w > 0) col += w;
    at += n;
  }
  return col;
}

static void answer_requests(void) {
  for (; scanned + 4 <= seen_size; ++scanned) {
    if (memcmp(seen + scanned, "\x1b[6n", 4) != 0 || answers_held == 256) continue;
    ++questions;
    struct answer* a = &answers[answers_held++];
    a->due = now() + delay;
    snprintf(a->bytes, sizeof a->bytes, "\x1b[1;%dR", column_before(scanned) + 1);
  }
  while (answers_held > 0 && answers[0].due <= now()) {
    ssize_t w = write(master, answers[0].bytes, strlen(answers[0].bytes));
    (void)w;
    memmove(answers, answers + 1, sizeof answers[0] * (size_t)--answers_held);
  }
}

/* Reads what is there within `ms` milliseconds; 0 at the end. */
static ssize_t take(int ms) {
  answer_requests();
  if (answers_held > 0) {
    int until = (int)((answers[0].due - now()) * 1000) + 1;
    if (until < ms || ms < 0) ms = until < 0 ? 0 : until;
  }
  struct pollfd p = {master, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) {
    answer_requests();
    return answers_held > 0 ? 1 : -1;
  }
  if (seen_cap - seen_size < 65536) {
    seen_cap = seen_cap * 2 + 65536;
    seen = realloc(seen, seen_cap);
    if (!seen) exit(2);
  }
  ssize_t n = read(master, seen + seen_size, 65536);
  if (n > 0) seen_size += (size_t)n;
  answer_requests();
  return n < 0 ? 0 : n;
}

/* Where `text` first appears at or after `from`, or NULL. */
static const char* find_after(size_t from, const char* text) {
  if (seen_size <= from) return NULL;
  return memmem(seen + from, seen_size - from, text, strlen(text));
}

/* Reads until `text` appears after `from`.  Each byte is searched once
 * (what a match could still start in is kept), so that waiting behind a
 * huge output costs as much as reading it. */
static void wait_for(size_t from, const char* text) {
  const size_t keep = strlen(text) - 1;
  double deadline = now() + 300;
  while (!find_after(from, text)) {
    if (seen_size > from + keep) from = seen_size - keep;
    if (now() > deadline || take(1000) == 0) {
      fprintf(stderr, "pty_editor: no \"%s\" on the terminal\n", text);
      exit(2);
    }
  }
}

/* Keeps reading until nothing comes for `ms` milliseconds. */
static void settle(int ms) {
  while (take(ms) > 0) {
  }
}

static void type(const char* bytes, size_t n) {
  size_t done = 0;
  while (done < n) {
    struct pollfd p[2] = {{master, POLLOUT, 0}, {master, POLLIN, 0}};
    poll(p, 2, 1000);
    if (p[1].revents & POLLIN) take(0); /* never let the program block on its output */
    if (!(p[0].revents & POLLOUT)) continue;
    size_t chunk = n - done < 65536 ? n - done : 65536;
    ssize_t w = write(master, bytes + done, chunk);
    if (w > 0)
      done += (size_t)w;
    else if (errno != EAGAIN && errno != EINTR)
      exit(2);
  }
}

static void type_text(const char* text) {
  type(text, strlen(text));
}

static char* load(const char* path, size_t* n) {
  FILE* f = fopen(path, "rb");
  if (!f) exit(2);
  struct stat st;
  fstat(fileno(f), &st);
  char* bytes = malloc((size_t)st.st_size + 1);
  *n = fread(bytes, 1, (size_t)st.st_size, f);
  fclose(f);
  return bytes;
}

static const char kBody[] = "对本次提交进行完整描述(选填): ";
static const char kBreaking[] = "不兼容"; /* in the next prompt */

static void reach_body(char* ccommit) {
  char* argv[] = {ccommit, NULL};
  start(argv);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  wait_for(0, "): ");
  type_text("1\rbench\rpasted\r");
  wait_for(0, kBody);
  settle(20);
}

/* The echo program, ready for input. */
static void reach_echo(char* echo) {
  char* argv[] = {echo, NULL};
  start(argv);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  wait_for(0, "ready\r\n");
}

static void reach(char* program, int raw) {
  if (raw) {
    reach_echo(program);
  } else {
    reach_body(program);
  }
}

static void paste(const char* bytes, size_t n) {
  type_text("\x1b[200~");
  type(bytes, n);
  type_text("\x1b[201~");
}

static void finish(void) {
  kill(child, SIGKILL);
  waitpid(child, NULL, 0);
}

static double cpu_of(pid_t pid) {
  clockid_t clock;
  struct timespec t;
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return -1;
  return t.tv_sec + t.tv_nsec / 1e9;
}

static int run_paste(const char* file, char* ccommit) {
  size_t n;
  char* bytes = load(file, &n);
  reach_body(ccommit);
  const size_t from = seen_size;
  const double t0 = now();
  paste(bytes, n);
  type_text("\r");
  wait_for(from, kBreaking);
  const double t1 = now();
  /* The bytes of the paste and of the Enter, up to the next prompt. */
  const char* next = memmem(seen + from, seen_size - from, kBreaking, strlen(kBreaking));
  printf("%zu %.6f %.6f\n", (size_t)(next - (seen + from)), t1 - t0, cpu_of(child));
  finish();
  return 0;
}

/* Until the paste's last bytes are on the terminal: the screen has settled
 * on it (the editor writes a paste in one frame, the cursor after it). */
static int run_settle(const char* file, char* program, int raw) {
  size_t n;
  char* bytes = load(file, &n);
  char tail[33];
  const size_t keep = n < 32 ? n : 32;
  memcpy(tail, bytes + n - keep, keep);
  tail[keep] = 0;
  reach(program, raw);
  settle(20);
  const size_t from = seen_size;
  const double cpu0 = cpu_of(child);
  const double t0 = now();
  paste(bytes, n);
  /* Not before the whole text can have been written. */
  wait_for(from + n - keep, tail);
  const double t1 = now();
  const double cpu1 = cpu_of(child);
  printf("%zu %.6f %.6f\n", seen_size - from, t1 - t0, cpu1 - cpu0);
  finish();
  return 0;
}

static int run_cat(const char* file) {
  char* argv[] = {"/bin/cat", (char*)file, NULL};
  struct stat st;
  if (stat(file, &st) != 0) return 2;
  const double t0 = now();
  start(argv);
  while (take(5000) > 0) {
  }
  const double t1 = now();
  waitpid(child, NULL, 0);
  printf("%zu %.6f\n", seen_size, t1 - t0);
  return 0;
}

static int run_keys(int middle, const char* file, int keys, char* program, int raw) {
  size_t n;
  char* bytes = load(file, &n);
  reach(program, raw);
  if (middle) {
    paste(bytes + n / 2, n - n / 2);
    type_text("\x1b[H");
    paste(bytes, n / 2);
  } else {
    paste(bytes, n);
  }
  settle(300);
  const size_t from = seen_size;
  const double cpu0 = cpu_of(child);
  double wall = 0;
  for (int i = 0; i < keys; ++i) {
    const size_t before = seen_size;
    const double t0 = now();
    type_text("x");
    while (seen_size == before) take(1000);
    wall += now() - t0;
    settle(20);
  }
  const double cpu1 = cpu_of(child);
  printf("%.1f %.9f %.9f\n", (double)(seen_size - from) / keys, (cpu1 - cpu0) / keys, wall / keys);
  finish();
  return 0;
}

static double ms_since(double t) {
  return (now() - t) * 1000;
}

static int run_first(double delay_ms, char* ccommit) {
  char* argv[] = {ccommit, NULL};
  start(argv);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  wait_for(0, "): ");
  type_text("1\rbench\r");
  wait_for(0, "简短描述");
  settle(20);
  delay = delay_ms / 1000;
  const size_t from = seen_size;
  const double t0 = now();
  type_text("ab \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7");
  while (seen_size == from) take(1000);
  const double drawn = ms_since(t0);
  const size_t after_draw = seen_size;
  type_text("x");
  while (seen_size == after_draw) take(1000);
  const double echo = ms_since(t0);
  /* The answer goes out DELAY_MS after the question; the redraw follows it. */
  for (double deadline = now() + 10; (questions == 0 || answers_held > 0) && now() < deadline;) take(1000);
  const size_t before_redraw = seen_size;
  double right = ms_since(t0);
  while (take(50) > 0) {
    if (seen_size > before_redraw) right = ms_since(t0);
  }
  printf("%.1f %.1f %.1f %zu\n", drawn, echo, right, seen_size - from);
  finish();
  return 0;
}

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  setlocale(LC_CTYPE, "C.UTF-8");
  if (argc == 4 && strcmp(argv[1], "first") == 0) return run_first(atof(argv[2]), argv[3]);
  if (argc == 4 && strcmp(argv[1], "paste") == 0) return run_paste(argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], "cat") == 0) return run_cat(argv[2]);
  const int raw = strcmp(argv[argc - 1], "raw") == 0;
  if (argc == 4 + raw && strcmp(argv[1], "settle") == 0) return run_settle(argv[2], argv[3], raw);
  if (argc == 5 + raw && (strcmp(argv[1], "end") == 0 || strcmp(argv[1], "middle") == 0))
    return run_keys(strcmp(argv[1], "middle") == 0, argv[2], atoi(argv[3]), argv[4], raw);
  fprintf(stderr,
          "usage: pty_editor paste FILE CCOMMIT | settle FILE CCOMMIT | settle FILE ECHO raw | cat FILE |\n"
          "       end|middle FILE KEYS CCOMMIT | end FILE KEYS ECHO raw | first MS CCOMMIT\n");
  return 2;
}
