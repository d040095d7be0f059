// The terminal's state, as the editor and the signal handlers share it.
//
// One TtyState holds everything a handler may read or write; nothing else
// in this room is touched by a handler.  A handler does real work (restores
// the settings, waits a little for the terminal's reports, writes the way
// out): a terminal that holds its output (Ctrl-S, a stalled connection, a
// reader that never reads) must still let the process stop or end, so the
// work cannot wait for a safe point in the editor's loop, as a handler that
// only sets a flag would.
//
// The phases of a run, and who handles which signal in each:
//
//   phase                    handlers                  mask while one runs   what they touch
//   ---------------------    ----------------------    -------------------   ---------------------------
//   before the editor,       the process's own         -                     -
//   and after it
//   held: the editor edits   OnSignal, for every       every ending signal   all of TtyState, through
//   (a Tty lives, `held`     ending signal, TSTP,      and TSTP; CONT and    LeaveHold and EnterHold;
//   is 1)                    CONT and WINCH, unless    WINCH stay open       the recall's child (kill)
//                            inherited ignored
//   stopped (Ctrl-Z): the    the same; the TSTP        the same: an ending   CONT's handler, nested,
//   TSTP handler waits in    handler, once raise       signal waits for      takes the terminal back
//   raise until SIGCONT      returns, reinstalls       `fg`, then ends us    (EnterHold) and sets
//                            itself                    with the terminal     `continued`
//                                                      restored
//   recall running (`git     the same, and SIGCHLD's   as its owner says     the process room's own
//   log` behind Up or Tab)   owner in the process      (process/spawn.cpp)   (the child's pid is in
//                            room where no pidfd                             `recall_child` here)
//   git running (the Tty     the commit room's         every signal          the message file's name,
//   is gone)                 SignalGuard, and                                git's pid
//                            SIGCHLD's owner
//
// Within `held`, the order that keeps a handler safe wherever it lands:
// - `held` is cleared only after the settings are back, and set only after
//   they are raw: a handler that finds it 0 has nothing to give back;
// - the ending signals are held back while a handler runs, so a second one
//   waits until the first has given the terminal back (and then cannot
//   matter: the first ends the process);
// - the way-out bytes are written to the copy not in use and published by
//   flipping `way_out_in_use` behind a signal fence, so a handler reads a
//   whole copy, never one half written.
#include "terminal/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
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

// Everything the handlers share: plain data, as they may run at any point.
struct TtyState {
  int in = -1;
  int out = -1;
  struct termios saved_mode;
  struct termios edit_mode;
  volatile sig_atomic_t live = 0;     // a Tty lives
  volatile sig_atomic_t held = 0;     // the settings are the editor's (raw, paste on)
  volatile sig_atomic_t stopped = 0;  // Ctrl-Z took the terminal back; SIGCONT is news
  volatile sig_atomic_t resized = 0;
  volatile sig_atomic_t continued = 0;
  volatile sig_atomic_t clustering = 0;  // mode 2027 is on while held
  // The pid of the program the recall started, while it runs (0 otherwise).
  volatile sig_atomic_t recall_child = 0;
  // Made once and kept for the whole run: the editor polls its read end.
  SelfPipe wake;
  int wake_write = -1;
  // The bytes that move the cursor below the answer, in two copies so that
  // a handler always finds a whole one: the editor fills the one not in
  // use, then switches.
  char way_out[2][Tty::kWayOutSize];
  std::size_t way_out_size[2];
  volatile sig_atomic_t way_out_in_use = 0;
  // Reports still to come (the probe's count, published by the editor),
  // and what a way out read while waiting for them.
  volatile sig_atomic_t awaited_reports = 0;
  char read_while_waiting[1024];
  volatile sig_atomic_t read_while_waiting_size = 0;
  // What each handled signal's action was, to put back.  Not
  // SavedDisposition: a handler reinstalls itself after Ctrl-Z, which must
  // not overwrite what is kept, and an inherited ignore is never replaced.
  struct sigaction previous[kMaxHandled];
  bool installed[kMaxHandled];
};

TtyState state;

void WriteSequence(const char* bytes, std::size_t size) {
  while (::write(state.out, bytes, size) < 0 && errno == EINTR) {
  }
}

long long NowMs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads until the reports awaited are in, or for kReportWaitMs at most.
// Each is the end of a CSI sequence with final byte R or y: a scanner of
// its own, since the key decoder allocates and a handler must not.
void WaitForReports() {
  int left = state.awaited_reports;
  state.awaited_reports = 0;
  if (left <= 0) return;
  const long long deadline = NowMs() + Tty::kReportWaitMs;
  int scan = 0;  // 1: after ESC, 2: inside CSI
  for (long long now = NowMs(); left > 0 && now < deadline; now = NowMs()) {
    struct pollfd ready = {state.in, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(deadline - now)) <= 0) continue;
    char bytes[256];
    const ssize_t n = ::read(state.in, bytes, sizeof bytes);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (state.read_while_waiting_size < static_cast<sig_atomic_t>(sizeof state.read_while_waiting)) {
        state.read_while_waiting[state.read_while_waiting_size] = bytes[i];
        state.read_while_waiting_size = state.read_while_waiting_size + 1;
      }
      if (byte == 0x1B) {
        scan = 1;
      } else if (scan == 1) {
        scan = byte == '[' ? 2 : 0;
      } else if (scan == 2 && byte >= 0x40 && byte <= 0x7E) {
        if (byte == 'R' || byte == 'y') --left;
        scan = 0;
      }
    }
  }
}

// For the handlers: what the terminal takes now, and no more.  A terminal
// that holds its output must not keep the process from stopping or ending.
// The flag is on the open file that the shell shares, so it is put back at
// once.
void WriteWithoutWaiting(const char* bytes, std::size_t size) {
  const int flags = ::fcntl(state.out, F_GETFL);
  if (flags < 0) return;
  if ((flags & O_NONBLOCK) == 0) ::fcntl(state.out, F_SETFL, flags | O_NONBLOCK);
  while (size > 0) {
    const ssize_t n = ::write(state.out, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN among them: given up
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  if ((flags & O_NONBLOCK) == 0) ::fcntl(state.out, F_SETFL, flags);
}

void SetSettings(const struct termios& mode) {
  while (::tcsetattr(state.in, TCSANOW, &mode) != 0 && errno == EINTR) {
  }
}

// Async-signal-safe, like everything the handlers call.  The settings go
// back before anything is written: writing may not get through.
void LeaveHold(bool in_handler) {
  if (!state.held) return;
  // Still in raw mode, so that no report still to come is echoed to the
  // shell; a bounded read, never a write.
  WaitForReports();
  SetSettings(state.saved_mode);
  // Only now: a handler that lands before this line gives the terminal
  // back itself.
  state.held = 0;
  const int in_use = state.way_out_in_use;
  std::atomic_signal_fence(std::memory_order_acquire);
  auto put = in_handler ? WriteWithoutWaiting : WriteSequence;
  if (state.clustering) put(kClusteringOff, sizeof kClusteringOff - 1);
  if (state.way_out_size[in_use] > 0) put(state.way_out[in_use], state.way_out_size[in_use]);
  put(kPasteOff, sizeof kPasteOff - 1);
}

void EnterHold(bool in_handler) {
  if (state.held) return;
  // Not TCSAFLUSH: what was typed ahead is an answer, not noise.
  SetSettings(state.edit_mode);
  const auto put = in_handler ? WriteWithoutWaiting : WriteSequence;
  put(kPasteOn, sizeof kPasteOn - 1);
  if (state.clustering) put(kClusteringOn, sizeof kClusteringOn - 1);
  state.held = 1;
}

// A program the recall started must not outlive us; its answer is of no
// use to anyone once we end, so it is not asked twice.
void EndRecallChild() {
  const pid_t child = state.recall_child;
  if (child > 0) ::kill(child, SIGKILL);
}

std::size_t IndexOf(int sig) {
  const std::span<const int> handled = Handled();
  std::size_t i = 0;
  while (i < handled.size() && handled[i] != sig) ++i;
  return i;
}

// Held back while a handler runs: every ending signal and Ctrl-Z.  SIGCONT
// stays open, since `fg` must reach us while the TSTP handler waits in
// raise; SIGWINCH only sets a flag.
sigset_t HandlerMask() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : Handled()) {
    if (sig != SIGCONT && sig != SIGWINCH) sigaddset(&set, sig);
  }
  LeaveFaultsUnblocked(set);
  return set;
}

void OnSignal(int sig);

void Install(std::size_t i) {
  // Not SA_RESTART: the editor's poll must see the signal.
  struct sigaction action = HandlerAction(OnSignal, 0, false);
  action.sa_mask = HandlerMask();
  state.installed[i] = ::sigaction(Handled()[i], &action, nullptr) == 0;
}

void OnSignal(int sig) {
  const int saved_errno = errno;
  if (sig == SIGWINCH) {
    state.resized = 1;
    WakeUp(state.wake_write);
  } else if (sig == SIGCONT) {
    EnterHold(true);
    if (state.stopped) state.continued = 1;
    state.stopped = 0;
    WakeUp(state.wake_write);
  } else {
    const std::size_t i = IndexOf(sig);
    LeaveHold(true);
    // Stop or end as the signal would have had it.  The action saved at
    // start is the default: an ignored signal gets no handler here, and no
    // other part of this program catches these signals meanwhile.
    if (sig == SIGTSTP) {
      state.stopped = 1;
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
      EnterHold(true);
      state.stopped = 0;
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
  if (state.wake.is_open() || state.wake.Open() != 0) return;
  state.wake_write = state.wake.write_fd();
}

// The settings while held: a byte at a time, no echo, signal keys still
// signalling.
struct termios EditSettings(const struct termios& saved) {
  struct termios mode = saved;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  // NOFLSH: Ctrl-C or Ctrl-Z must not throw away what was typed ahead.
  mode.c_lflag |= NOFLSH;
  // CR stays CR, so that a pasted CR LF can be told from two line breaks.
  mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP);
#ifdef VDSUSP
  // Ctrl-Y is a key here (it puts cut text back), not a delayed stop.
  mode.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

void InstallHandlers() {
  const std::span<const int> handled = Handled();
  for (std::size_t i = 0; i < handled.size(); ++i) {
    state.installed[i] = false;
    if (::sigaction(handled[i], nullptr, &state.previous[i]) != 0) continue;
    // Whoever started us with a signal ignored (nohup) meant it to be.
    if ((state.previous[i].sa_flags & SA_SIGINFO) == 0 && state.previous[i].sa_handler == SIG_IGN) continue;
    Install(i);
  }
}

}  // namespace

volatile sig_atomic_t& RecallChild() {
  return state.recall_child;
}

Tty::Tty(int in, int out) {
  MakeWakePipe();
  const sigset_t set = HandledSet();
  const BlockedSignals blocked(&set);
  if (state.live) return;
  owner_ = true;
  state.live = 1;
  state.in = in;
  state.out = out;
  state.way_out_size[0] = state.way_out_size[1] = 0;
  state.resized = 0;
  state.continued = 0;
  state.stopped = 0;
  state.clustering = 0;
  state.awaited_reports = 0;
  state.read_while_waiting_size = 0;
  if (::tcgetattr(in, &state.saved_mode) != 0) return;
  state.edit_mode = EditSettings(state.saved_mode);
  InstallHandlers();
  EnterHold(false);
}

Tty::~Tty() {
  if (!owner_) return;
  const sigset_t set = HandledSet();
  // A resize or stop that comes in once the handlers are gone is the
  // shell's business.
  const BlockedSignals blocked(&set);
  LeaveHold(false);
  const std::span<const int> handled = Handled();
  for (std::size_t i = 0; i < handled.size(); ++i) {
    if (state.installed[i]) ::sigaction(handled[i], &state.previous[i], nullptr);
    state.installed[i] = false;
  }
  state.clustering = 0;
  state.live = 0;
}

void Tty::SetWayOut(std::string_view bytes) {
  if (!owner_) return;
  const int next = 1 - state.way_out_in_use;
  const bool fits = bytes.size() <= kWayOutSize;
  state.way_out_size[next] = fits ? bytes.size() : 0;
  if (fits) bytes.copy(state.way_out[next], bytes.size());
  // The bytes before the index that points at them.
  std::atomic_signal_fence(std::memory_order_release);
  state.way_out_in_use = next;
}

void Tty::SetClustering(bool on) {
  if (owner_) state.clustering = on ? 1 : 0;
}

void Tty::AwaitReports(int count) {
  if (owner_) state.awaited_reports = count;
}

std::string Tty::TakeReadWhileWaiting() {
  if (!owner_) return {};
  const sigset_t set = HandledSet();
  const BlockedSignals blocked(&set);
  std::string read(state.read_while_waiting, static_cast<std::size_t>(state.read_while_waiting_size));
  state.read_while_waiting_size = 0;
  return read;
}

int Tty::wake_fd() const {
  return owner_ ? state.wake.read_fd() : -1;
}

Tty::Events Tty::TakeEvents() {
  Events events;
  if (!owner_) return events;
  state.wake.Drain();
  events.resized = state.resized != 0;
  events.continued = state.continued != 0;
  state.resized = 0;
  state.continued = 0;
  return events;
}

}  // namespace ccommit
