#include "terminal/mode.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <span>

#include "base/base.h"
#include "terminal/terminal.h"

namespace ccommit {
namespace {

constexpr char kPasteOn[] = "\x1b[?2004h";
constexpr char kPasteOff[] = "\x1b[?2004l";
constexpr char kClusteringOn[] = "\x1b[?2027h";
constexpr char kClusteringOff[] = "\x1b[?2027l";

// Every signal that ends the process (from the one table the guard around
// git reads too), and Ctrl-Z: after any of them the terminal must be the
// user's again.  SIGCONT takes it back; SIGWINCH only asks for a redraw.
// Signals whose default is to do nothing are left alone.
constexpr int kNotEnding[] = {SIGTSTP, SIGCONT, SIGWINCH};
constexpr std::size_t kMaxHandled = 128;

struct HandledList {
  int signals[kMaxHandled];
  std::size_t count = 0;

  HandledList() {
    for (int sig : CatchableTerminatingSignals()) {
      if (count < kMaxHandled - std::size(kNotEnding)) signals[count++] = sig;
    }
    for (int sig : kNotEnding) signals[count++] = sig;
  }
  std::span<const int> all() const { return {signals, count}; }
};

std::span<const int> Handled() {
  static const HandledList list;
  return list.all();
}

// What the handlers need, in plain globals: they may run at any point.
int in_fd = -1;
int out_fd = -1;
struct termios saved_mode;
struct termios edit_mode;
volatile sig_atomic_t taken = 0;
volatile sig_atomic_t stopped = 0;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t recall_child = 0;
// Made once and kept for the whole run: the editor polls its read end.
SelfPipe wake;
int wake_write = -1;
// The bytes that move the cursor below the answer, in two copies so that
// a handler always finds a whole one: the editor fills the one not in use,
// then switches.
char way_out[2][TerminalMode::kWayOutSize];
std::size_t way_out_size[2];
volatile sig_atomic_t way_out_in_use = 0;
// Mode 2027 is switched on while editing.
volatile sig_atomic_t clustering = 0;
// Reports still to come, and what a way out read while waiting for them.
volatile sig_atomic_t awaited_reports = 0;
char read_while_waiting[1024];
volatile sig_atomic_t read_while_waiting_size = 0;
struct sigaction previous[kMaxHandled];
bool installed[kMaxHandled];

void WriteSequence(const char* bytes, std::size_t size) {
  while (::write(out_fd, bytes, size) < 0 && errno == EINTR) {
  }
}

long long NowMs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads until the reports awaited are in (each the end of a CSI sequence
// with final byte R or y), or for kReportWaitMs at most.
void WaitForReports() {
  int left = awaited_reports;
  awaited_reports = 0;
  if (left <= 0) return;
  const long long deadline = NowMs() + TerminalMode::kReportWaitMs;
  int state = 0;  // 1: after ESC, 2: inside CSI
  for (long long now = NowMs(); left > 0 && now < deadline; now = NowMs()) {
    struct pollfd ready = {in_fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(deadline - now)) <= 0) continue;
    char bytes[256];
    const ssize_t n = ::read(in_fd, bytes, sizeof bytes);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (read_while_waiting_size < static_cast<sig_atomic_t>(sizeof read_while_waiting)) {
        read_while_waiting[read_while_waiting_size] = bytes[i];
        read_while_waiting_size = read_while_waiting_size + 1;
      }
      if (byte == 0x1B) {
        state = 1;
      } else if (state == 1) {
        state = byte == '[' ? 2 : 0;
      } else if (state == 2 && byte >= 0x40 && byte <= 0x7E) {
        if (byte == 'R' || byte == 'y') --left;
        state = 0;
      }
    }
  }
}

// For the handlers: what the terminal takes now, and no more.  A terminal
// that holds its output (Ctrl-S, a stalled connection, a reader that never
// reads) must not keep the process from stopping or ending.  The flag is on
// the open file that the shell shares, so it is put back at once.
void WriteWithoutWaiting(const char* bytes, std::size_t size) {
  const int flags = ::fcntl(out_fd, F_GETFL);
  if (flags < 0) return;
  if ((flags & O_NONBLOCK) == 0) ::fcntl(out_fd, F_SETFL, flags | O_NONBLOCK);
  while (size > 0) {
    const ssize_t n = ::write(out_fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN among them: given up
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  if ((flags & O_NONBLOCK) == 0) ::fcntl(out_fd, F_SETFL, flags);
}

void RestoreSettings() {
  while (::tcsetattr(in_fd, TCSANOW, &saved_mode) != 0 && errno == EINTR) {
  }
}

// Async-signal-safe, like everything the handlers call.  The settings go
// back before anything is written: writing may not get through.
void LeaveEditMode(bool in_handler) {
  if (!taken) return;
  // Still in raw mode, so that no report still to come is echoed to the
  // shell; a bounded read, never a write.
  WaitForReports();
  taken = 0;
  RestoreSettings();
  const int in_use = way_out_in_use;
  auto put = in_handler ? WriteWithoutWaiting : WriteSequence;
  if (clustering) put(kClusteringOff, sizeof kClusteringOff - 1);
  if (way_out_size[in_use] > 0) put(way_out[in_use], way_out_size[in_use]);
  put(kPasteOff, sizeof kPasteOff - 1);
}

void EnterEditMode(bool in_handler) {
  if (taken) return;
  // Not TCSAFLUSH: what was typed ahead is an answer, not noise.
  while (::tcsetattr(in_fd, TCSANOW, &edit_mode) != 0 && errno == EINTR) {
  }
  const auto put = in_handler ? WriteWithoutWaiting : WriteSequence;
  put(kPasteOn, sizeof kPasteOn - 1);
  if (clustering) put(kClusteringOn, sizeof kClusteringOn - 1);
  taken = 1;
}

// A program the recall started must not outlive us; its answer is of no
// use to anyone once we end, so it is not asked twice.
void EndRecallChild() {
  const pid_t child = recall_child;
  if (child > 0) ::kill(child, SIGKILL);
}

std::size_t IndexOf(int sig) {
  const std::span<const int> handled = Handled();
  std::size_t i = 0;
  while (i < handled.size() && handled[i] != sig) ++i;
  return i;
}

void OnSignal(int sig);

void Install(std::size_t i) {
  // Not SA_RESTART: the editor's poll must see the signal.
  const struct sigaction action = HandlerAction(OnSignal, 0, false);
  installed[i] = ::sigaction(Handled()[i], &action, nullptr) == 0;
}

void OnSignal(int sig) {
  const int saved_errno = errno;
  if (sig == SIGWINCH) {
    resized = 1;
    WakeUp(wake_write);
  } else if (sig == SIGCONT) {
    EnterEditMode(true);
    if (stopped) continued = 1;
    stopped = 0;
    WakeUp(wake_write);
  } else {
    const std::size_t i = IndexOf(sig);
    LeaveEditMode(true);
    // Stop or end as the signal would have had it.  The action saved at
    // start is the default: an ignored signal gets no handler here, and no
    // other part of this program catches these signals meanwhile.
    if (sig == SIGTSTP) {
      stopped = 1;
    } else {
      EndRecallChild();
    }
    RaiseWithDefaultAction(sig);
    // raise returns only for SIGTSTP: after SIGCONT (whose handler has
    // taken the terminal back already), or at once when nothing stopped
    // (an orphaned process group ignores Ctrl-Z).  Either way editing goes
    // on with the handler installed again.
    if (sig == SIGTSTP) {
      Install(i);
      EnterEditMode(true);
      stopped = 0;
    }
  }
  errno = saved_errno;
}

sigset_t HandledSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : Handled()) sigaddset(&set, sig);
  LeaveFaultsUnblocked(set);
  return set;
}

void MakeWakePipe() {
  if (wake.is_open() || wake.Open() != 0) return;
  wake_write = wake.write_fd();
}

}  // namespace

volatile sig_atomic_t& RecallChild() {
  return recall_child;
}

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
    const std::span<const int> handled = Handled();
    for (std::size_t i = 0; i < handled.size(); ++i) {
      installed[i] = false;
      if (::sigaction(handled[i], nullptr, &previous[i]) != 0) continue;
      // Whoever started us with a signal ignored (nohup) meant it to be.
      if ((previous[i].sa_flags & SA_SIGINFO) == 0 && previous[i].sa_handler == SIG_IGN) continue;
      Install(i);
    }
    EnterEditMode(false);
  }
}

TerminalMode::~TerminalMode() {
  const sigset_t set = HandledSet();
  // A resize or stop that comes in once the handlers are gone is the
  // shell's business.
  const BlockedSignals blocked(&set);
  LeaveEditMode(false);
  const std::span<const int> handled = Handled();
  for (std::size_t i = 0; i < handled.size(); ++i) {
    if (installed[i]) ::sigaction(handled[i], &previous[i], nullptr);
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

void TerminalMode::SwitchClusteringOn() {
  if (clustering) return;
  clustering = 1;
  if (taken) WriteSequence(kClusteringOn, sizeof kClusteringOn - 1);
}

void TerminalMode::AwaitReports(int count) {
  awaited_reports = count;
}

std::string TerminalMode::TakeReadWhileWaiting() {
  const sigset_t set = HandledSet();
  const BlockedSignals blocked(&set);
  std::string read(read_while_waiting, static_cast<std::size_t>(read_while_waiting_size));
  read_while_waiting_size = 0;
  return read;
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

}  // namespace ccommit
