#include "terminal/mode.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/posix.h"

namespace ccommit::terminal {
namespace {

constexpr char kPasteOn[] = "\x1b[?2004h";
constexpr char kPasteOff[] = "\x1b[?2004l";

// The signals after which the terminal must be the user's again: the ones
// that end the process, and Ctrl-Z.  SIGCONT takes it back; SIGWINCH only
// asks for a redraw.
constexpr std::array<int, 7> kHandled = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGCONT, SIGWINCH};

// What the handlers need, in plain globals: they may run at any point.
int in_fd = -1;
int out_fd = -1;
struct termios saved_mode;
struct termios edit_mode;
volatile sig_atomic_t taken = 0;
volatile sig_atomic_t stopped = 0;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t continued = 0;
// Made once and kept for the whole run: the editor polls its read end.
SelfPipe wake;
int wake_write = -1;
// The bytes that move the cursor below the answer, in two copies so that
// a handler always finds a whole one: the editor fills the one not in use,
// then switches.
char way_out[2][TerminalMode::kWayOutSize];
std::size_t way_out_size[2];
volatile sig_atomic_t way_out_in_use = 0;
struct sigaction previous[kHandled.size()];
bool installed[kHandled.size()];

void WriteSequence(const char* bytes, std::size_t size) {
  while (::write(out_fd, bytes, size) < 0 && errno == EINTR) {
  }
}

// Async-signal-safe, like everything the handlers call.
void GiveBack() {
  if (!taken) return;
  taken = 0;
  const int in_use = way_out_in_use;
  if (way_out_size[in_use] > 0) WriteSequence(way_out[in_use], way_out_size[in_use]);
  WriteSequence(kPasteOff, sizeof kPasteOff - 1);
  while (::tcsetattr(in_fd, TCSANOW, &saved_mode) != 0 && errno == EINTR) {
  }
}

void Take() {
  if (taken) return;
  // Not TCSAFLUSH: what was typed ahead is an answer, not noise.
  while (::tcsetattr(in_fd, TCSANOW, &edit_mode) != 0 && errno == EINTR) {
  }
  WriteSequence(kPasteOn, sizeof kPasteOn - 1);
  taken = 1;
}

std::size_t IndexOf(int sig) {
  std::size_t i = 0;
  while (i < kHandled.size() && kHandled[i] != sig) ++i;
  return i;
}

void OnSignal(int sig);

void Install(std::size_t i) {
  // Not SA_RESTART: the editor's poll must see the signal.
  const struct sigaction action = HandlerAction(OnSignal, 0, false);
  installed[i] = ::sigaction(kHandled[i], &action, nullptr) == 0;
}

void OnSignal(int sig) {
  const int saved_errno = errno;
  if (sig == SIGWINCH) {
    resized = 1;
    WakeUp(wake_write);
  } else if (sig == SIGCONT) {
    Take();
    if (stopped) continued = 1;
    stopped = 0;
    WakeUp(wake_write);
  } else {
    const std::size_t i = IndexOf(sig);
    GiveBack();
    // Stop or end as the signal would have had it.  The action saved at
    // start is the default: an ignored signal gets no handler here, and no
    // other part of this program catches these signals.
    if (sig == SIGTSTP) stopped = 1;
    RaiseWithDefaultAction(sig);
    // raise returns only for SIGTSTP: after SIGCONT (whose handler has
    // taken the terminal back already), or at once when nothing stopped
    // (an orphaned process group ignores Ctrl-Z).  Either way editing goes
    // on with the handler installed again.
    if (sig == SIGTSTP) {
      Install(i);
      Take();
      stopped = 0;
    }
  }
  errno = saved_errno;
}

sigset_t HandledSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kHandled) sigaddset(&set, sig);
  return set;
}

void MakeWakePipe() {
  if (wake.is_open() || wake.Open() != 0) return;
  wake_write = wake.write_fd();
}

}  // namespace

TerminalMode::TerminalMode(int in, int out) {
  MakeWakePipe();
  const sigset_t set = HandledSet();
  const BlockedSignals blocked(&set);
  in_fd = in;
  out_fd = out;
  way_out_size[0] = way_out_size[1] = 0;
  resized = 0;
  continued = 0;
  stopped = 0;
  if (::tcgetattr(in, &saved_mode) == 0) {
    edit_mode = saved_mode;
    edit_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    // NOFLSH: Ctrl-C or Ctrl-Z must not throw away what was typed ahead.
    edit_mode.c_lflag |= NOFLSH;
    // CR stays CR, so that a pasted CR LF can be told from two line breaks.
    edit_mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP);
#ifdef VDSUSP
    // Ctrl-Y is a key here (it puts cut text back), not a delayed stop.
    edit_mode.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
    edit_mode.c_cc[VMIN] = 1;
    edit_mode.c_cc[VTIME] = 0;
    for (std::size_t i = 0; i < kHandled.size(); ++i) {
      installed[i] = false;
      if (::sigaction(kHandled[i], nullptr, &previous[i]) != 0) continue;
      // Whoever started us with a signal ignored (nohup) meant it to be.
      if (previous[i].sa_handler == SIG_IGN) continue;
      Install(i);
    }
    Take();
  }
}

TerminalMode::~TerminalMode() {
  const sigset_t set = HandledSet();
  // A resize or stop that comes in once the handlers are gone is the
  // shell's business.
  const BlockedSignals blocked(&set);
  GiveBack();
  for (std::size_t i = 0; i < kHandled.size(); ++i) {
    if (installed[i]) ::sigaction(kHandled[i], &previous[i], nullptr);
    installed[i] = false;
  }
}

void TerminalMode::SetWayOut(std::string_view bytes) {
  const int next = 1 - way_out_in_use;
  const bool fits = bytes.size() <= kWayOutSize;
  way_out_size[next] = fits ? bytes.size() : 0;
  if (fits) bytes.copy(way_out[next], bytes.size());
  way_out_in_use = next;
}

int TerminalMode::wake_fd() const {
  return wake.read_fd();
}

TerminalMode::Events TerminalMode::TakeEvents() {
  wake.Drain();
  Events events;
  events.resized = resized != 0;
  events.continued = continued != 0;
  resized = 0;
  continued = 0;
  return events;
}

}  // namespace ccommit::terminal
