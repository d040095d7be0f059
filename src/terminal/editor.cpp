// The editor's loop: waits for the terminal, the signals' news and the
// recall, feeds what comes to the session, and writes what the session
// draws, publishing after each write what a way out needs.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>

#include "base/base.h"
#include "terminal/keys.h"
#include "terminal/probe.h"
#include "terminal/session.h"
#include "terminal/terminal.h"
#include "terminal/tty.h"

namespace ccommit {
namespace {

// How long an Escape waits for the rest of a sequence before it counts as
// the Escape key.  A terminal sends a key's sequence in one write, so its
// bytes arrive together even over ssh; a person needs well over 100 ms to
// press another key after Escape.
constexpr int kEscapeDelayMs = 100;
// How long a bracketed paste may pause before it counts as one whose end
// never comes (a terminal that lost it, a program that crashed after its
// start): a terminal writes a paste as fast as the line takes it, so any
// pause within one is far shorter.
constexpr int kPasteIdleMs = 2000;

WindowSize ReadWindowSize(int fd) {
  struct winsize window {};
  if (::ioctl(fd, TIOCGWINSZ, &window) != 0) return {};
  return {window.ws_col, window.ws_row};
}

Probe::TimePoint Now() {
  return Probe::Clock::now();
}

// Echo off on a terminal that still gathers lines says that what is typed
// is not for this program to show: a caller keeps it off the screen, or
// shows it itself, as Emacs's shell buffer does with each line it sends
// whole.  Readline draws nothing there either.  A raw terminal stays with
// the editor: it gathers no lines for the plain reader, and its Enter is a
// CR that ends none.
bool TypedLinesStayOffScreen(int in) {
  struct termios mode {};
  if (::tcgetattr(in, &mode) != 0) return false;
  return (mode.c_lflag & ICANON) != 0 && (mode.c_lflag & ECHO) == 0;
}

}  // namespace

bool UseEditor(int in, int out) {
  if (!::isatty(in) || !::isatty(out) || TypedLinesStayOffScreen(in)) return false;
  const char* term = std::getenv("TERM");
  return term && *term && std::strcmp(term, "dumb") != 0;
}

// What the editor keeps for the whole run.
struct Editor::Loop {
  enum class Wait { kInput, kGone, kTimedOut, kRecall, kWoken };

  Loop(int in_fd, int out_fd, Recall* recall_source)
      : in(in_fd), out(out_fd), recall(recall_source), tty(std::in_place, in_fd, out_fd) {}

  ReadStatus EditAnswer(const PromptOptions& options, std::string& answer);
  // Writes what the session drew, and tells the way out what it needs now.
  void Flush(const Session* session, std::string& bytes);
  // Waits for the terminal (and reads what it has), for a signal's news,
  // for the recall under way, until a lone Escape has waited long enough,
  // or for `timeout_ms` (-1: no limit of its own).
  Wait WaitForInput(std::span<const int> recall_fds, int timeout_ms);
  // Before the terminal is given back, the reports still out are waited
  // for, a little.
  void AwaitReports();
  void ReleaseTerminal();
  // False when the terminal went away.
  bool Read();
  // Reads what the terminal has already, without waiting.
  void ReadWhatIsThere();
  // How long input may pause before EndPause; -1: no limit.
  int PauseMs() const;
  void TakeEvents(Session& session, std::string& bytes);

  int in;
  int out;
  Recall* recall;
  bool ended = false;
  bool out_of_memory = false;
  std::string cut;  // what Ctrl-U, Ctrl-K or Ctrl-W cut last, for Ctrl-Y
  KeyDecoder decoder;
  // What is known and asked of the terminal, for the whole run.
  Probe probe;
  std::optional<Tty> tty;  // none once given back
};

Editor::Editor(int in, int out, Recall* recall) : loop_(std::make_unique<Loop>(in, out, recall)) {}

Editor::~Editor() = default;

bool Editor::ended() const {
  return loop_->ended;
}

bool Editor::out_of_memory() const {
  return loop_->out_of_memory;
}

void Editor::ReleaseTerminal() {
  loop_->ReleaseTerminal();
}

void Editor::Loop::ReleaseTerminal() {
  if (!tty) return;
  AwaitReports();
  tty.reset();
}

ReadStatus Editor::ReadLine(const PromptOptions& options, std::string& answer) {
  Loop& loop = *loop_;
  answer.clear();
  if (loop.ended || !loop.tty) return ReadStatus::kEnded;
  try {
    const ReadStatus status = loop.EditAnswer(options, answer);
    if (status != ReadStatus::kLine) {
      answer.clear();
      loop.ended = true;
      loop.ReleaseTerminal();
    }
    return status;
  } catch (const std::bad_alloc&) {
    // Before anything is said about it, the terminal is the user's again.
    loop.ReleaseTerminal();
    answer.clear();
    answer.shrink_to_fit();
    loop.ended = true;
    loop.out_of_memory = true;
    return ReadStatus::kOutOfMemory;
  }
}

void Editor::Loop::Flush(const Session* session, std::string& bytes) {
  if (!bytes.empty()) WriteAll(out, bytes);
  bytes.clear();
  tty->SetWayOut(session ? session->WayOut() : std::string());
  tty->SetClustering(probe.clustering());
  tty->AwaitReports(probe.outstanding());
}

Editor::Loop::Wait Editor::Loop::WaitForInput(std::span<const int> recall_fds, int timeout_ms) {
  const int wake_fd = tty->wake_fd();
  pollfd fds[8];
  nfds_t count = 0;
  fds[count++] = {in, POLLIN, 0};
  if (wake_fd >= 0) fds[count++] = {wake_fd, POLLIN, 0};
  for (int fd : recall_fds) {
    if (count < std::size(fds)) fds[count++] = {fd, POLLIN, 0};
  }
  int timeout = PauseMs();
  if (timeout_ms >= 0 && (timeout < 0 || timeout_ms < timeout)) timeout = timeout_ms;
  const int ready = ::poll(fds, count, timeout);
  if (ready < 0) return errno == EINTR ? Wait::kWoken : Wait::kGone;
  if (ready == 0) return Wait::kTimedOut;
  if (wake_fd >= 0 && (fds[1].revents & POLLIN)) return Wait::kWoken;
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) return Read() ? Wait::kInput : Wait::kGone;
  return Wait::kRecall;
}

bool Editor::Loop::Read() {
  // As much as a paste has queued, in one read.
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n > 0) {
      decoder.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // Left non-blocking by an earlier program, or another reader took the
    // bytes first: wait, do not spin.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // the terminal went away
  }
}

void Editor::Loop::ReadWhatIsThere() {
  pollfd fd{in, POLLIN, 0};
  if (::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN)) Read();
}

int Editor::Loop::PauseMs() const {
  if (decoder.pasting()) return kPasteIdleMs;
  return decoder.waiting_on_escape() ? kEscapeDelayMs : -1;
}

// The reports are taken from among the keys typed ahead, which stay: none
// must reach the next program as typing.  A terminal that lets this wait
// run out is asked nothing more.
void Editor::Loop::AwaitReports() {
  const auto deadline = Now() + std::chrono::milliseconds(Probe::kLastWaitMs);
  std::string bytes;
  Key key;
  while (probe.outstanding() > 0) {
    while (probe.outstanding() > 0 && decoder.TakeReport(key, probe.cursor_reports_awaited())) {
      probe.TakeReport(key, Now(), bytes);
    }
    if (probe.outstanding() == 0) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Now()).count();
    if (left <= 0) {
      probe.GiveUp();
      break;
    }
    pollfd ready = {in, POLLIN, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(left));
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && !Read()) break;
  }
  Flush(nullptr, bytes);
}

ReadStatus Editor::Loop::EditAnswer(const PromptOptions& options, std::string& answer) {
  Session session(options, answer, ReadWindowSize(out), recall, cut, probe);
  std::string bytes;
  Flush(&session, bytes);
  for (;;) {
    ReadStatus status = ReadStatus::kLine;
    if (session.Serve(decoder, Now(), status, bytes)) {
      if (status == ReadStatus::kLine) {
        session.Finish(ReadWindowSize(out), Now(), bytes);
        Flush(&session, bytes);
        // A CR LF sent for this Enter is one key, but only while it comes
        // together: a line feed typed later is the next answer's Enter.
        if (decoder.ended_on_cr()) ReadWhatIsThere();
        decoder.EndAnswer();
      } else {
        session.EndHere(ReadWindowSize(out), Now(), bytes);
        Flush(&session, bytes);
      }
      AwaitReports();
      return status;
    }
    if (!decoder.pasting()) session.Refresh(ReadWindowSize(out), Now(), bytes);
    Flush(&session, bytes);
    switch (WaitForInput(session.recall_fds(), probe.TimeoutMs(Now()))) {
      case Wait::kInput: break;
      case Wait::kGone: return ReadStatus::kEnded;
      case Wait::kTimedOut: {
        // The wait may have ended for the probe's sake, before the pause.
        const auto now = Now();
        const int pause = PauseMs();
        const int probe_ms = probe.TimeoutMs(now);
        if (pause >= 0 && (probe_ms < 0 || pause <= probe_ms)) session.EndPause(decoder);
        probe.Expire(now);
        break;
      }
      case Wait::kRecall: session.StepRecall(); break;
      case Wait::kWoken: TakeEvents(session, bytes); break;
    }
  }
}

void Editor::Loop::TakeEvents(Session& session, std::string& bytes) {
  const Tty::Events events = tty->TakeEvents();
  // What a way out read while it waited for the terminal's reports.
  const std::string read = tty->TakeReadWhileWaiting();
  if (!read.empty()) decoder.Feed(read);
  if (events.continued) {
    session.Restart(false, Now(), bytes);
  } else if (events.resized) {
    session.Resize(ReadWindowSize(out), Now(), bytes);
  }
}

}  // namespace ccommit
