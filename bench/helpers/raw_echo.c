/* The floor for the line editor on a pseudo-terminal: the terminal put in
 * raw mode, and every byte read from it written back at once, as the least
 * any program that shows what is typed or pasted must do.  Says "ready"
 * once the mode is set; ends at the end of input. */
#include <termios.h>
#include <unistd.h>

int main(void) {
  struct termios mode;
  if (tcgetattr(0, &mode) != 0) return 2;
  cfmakeraw(&mode);
  if (tcsetattr(0, TCSANOW, &mode) != 0) return 2;
  if (write(1, "ready\r\n", 7) != 7) return 2;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(0, buffer, sizeof buffer);
    if (n <= 0) return 0;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(1, buffer + done, (size_t)(n - done));
      if (w <= 0) return 1;
      done += w;
    }
  }
}
