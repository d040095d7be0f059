#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/base.h"
#include "terminal/layout.h"
#include "terminal/mode.h"
#include "terminal/probe.h"
#include "terminal/terminal.h"
#include "terminal/view.h"
#include "terminal/widths.h"

namespace ccommit {
namespace {

constexpr int kDefaultColumns = 80;
constexpr int kDefaultRows = 24;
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
constexpr std::size_t kNone = std::string::npos;

struct Size {
  int columns = kDefaultColumns;
  int rows = kDefaultRows;
};

Size WindowSize(int fd) {
  Size size;
  struct winsize window {};
  if (::ioctl(fd, TIOCGWINSZ, &window) == 0) {
    if (window.ws_col > 0) size.columns = window.ws_col;
    if (window.ws_row > 0) size.rows = window.ws_row;
  }
  return size;
}

bool IsSpaceAt(std::string_view text, std::size_t at) {
  return text[at] == ' ' || text[at] == '\n' || text.substr(at).starts_with("\u3000");
}

// The longest text that every candidate starting with `prefix` starts with,
// cut back to whole characters; `prefix` itself when none does.
std::string Complete(std::string_view prefix, std::span<const std::string> candidates) {
  std::string_view first;
  std::size_t common = 0;
  bool found = false;
  for (std::string_view candidate : candidates) {
    if (!candidate.starts_with(prefix)) continue;
    if (!found) {
      first = candidate;
      common = candidate.size();
      found = true;
      continue;
    }
    std::size_t n = 0;
    while (n < common && n < candidate.size() && first[n] == candidate[n]) ++n;
    common = n;
  }
  if (!found) return std::string(prefix);
  while (common > prefix.size() && common < first.size() &&
         (static_cast<unsigned char>(first[common]) & 0xC0) == 0x80) {
    --common;
  }
  return std::string(first.substr(0, common));
}

std::vector<std::string> Words(std::span<const std::string_view> words) {
  return {words.begin(), words.end()};
}

// What may reach the screen of text that did not come from the keyboard:
// what typing it would have inserted.
std::string Cleaned(std::string_view text) {
  KeyDecoder decoder;
  decoder.Feed(text);
  std::string cleaned;
  Key key;
  while (decoder.Next(key)) {
    if (key.kind == KeyKind::kText) cleaned.append(key.text);
  }
  return cleaned;
}

}  // namespace

// One answer being edited: the text, the cursor, the recall walk and what
// the screen shows.
class Session {
 public:
  Session(const PromptOptions& question, std::string& text, int out, Recall* recall, std::string& cut, Probe& probe,
          KeyDecoder& decoder)
      : question_(question),
        text_(text),
        out_(out),
        size_(WindowSize(out)),
        layout_(question.prompt, text, size_.columns),
        view_(layout_, question.prompt, text, size_.rows),
        recall_(recall),
        cut_(cut),
        probe_(probe),
        decoder_(decoder) {
    if (!question_.words.empty()) candidates_ = Words(question_.words);
  }
  ~Session() {
    if (recall_ && !recalled_) recall_->Stop();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Applies one key; true when it ends the answer (`status` then says how).
  // `pasting`: the key is part of a bracketed paste.
  bool Apply(const Key& key, ReadStatus& status, bool pasting);
  // Keeps one key of a bracketed paste for EndPaste; false for a key that
  // is not pasted text.
  bool Gather(const Key& key);
  // Inserts what the paste brought in one step: linear in its size,
  // wherever the cursor stands.
  void EndPaste();
  // A report from the terminal, answering one of the probe's questions.
  void Report(TerminalMode& mode, const Key& key);
  // Draws what the keys since the last call changed, in one write.
  void Refresh(TerminalMode& mode);
  void Restart(TerminalMode& mode, bool clear);
  void Resize(TerminalMode& mode);
  // Leaves the cursor at the start of the row below the whole answer.
  void Finish(TerminalMode& mode);
  // Ctrl-D ended input on an empty answer: the cursor stays after the prompt.
  void EndHere(TerminalMode& mode);

  // Gathering recalled answers is under way: poll these.
  std::span<const int> recall_fds() const {
    return recall_ && recall_started_ && !recalled_ ? recall_->fds() : std::span<const int>();
  }
  void StepRecall();
  std::string WayOut() const { return view_.WayOut(); }

 private:
  bool Move(KeyKind kind);
  bool ApplyEditKey(const Key& key);
  void Insert(std::string_view bytes);
  void Insert(char byte);
  void Erase(std::size_t from, std::size_t to);
  void Cut(std::size_t from, std::size_t to);
  void Replace(std::string_view with);
  void RecallKey(KeyKind kind);
  void ApplyRecallKey(KeyKind kind);
  bool LoadRecalled();
  std::size_t WordLeft() const;
  std::size_t WordRight() const;
  void Send(TerminalMode& mode, std::string& out);
  void Undo();
  // One edit as undo puts it back: text[at, at + inserted) was `removed`.
  struct Change {
    std::size_t at = 0;
    std::string removed;
    std::size_t inserted = 0;
    std::size_t cursor = 0;  // before the edit
    bool pasted = false;
  };
  void Record(std::size_t at, std::size_t removed, std::size_t inserted);

  const PromptOptions& question_;
  std::string& text_;
  int out_;
  Size size_;
  Layout layout_;
  View view_;
  std::size_t cursor_ = 0;
  std::size_t changed_ = kNone;  // the first byte changed since the screen was drawn
  bool moved_ = false;
  bool clear_ = false;  // Ctrl-L: the screen is cleared and drawn anew
  // Recall: the answers once in, where Up and Down have got to (-1: the
  // answer being typed, kept in draft_), and keys waiting for them.
  ccommit::Recall* recall_;
  bool recall_started_ = false;
  bool recalled_ = false;
  std::vector<std::string> candidates_;
  int recall_at_ = -1;
  std::string draft_;
  std::vector<KeyKind> waiting_;
  std::string& cut_;
  std::string pasted_;            // the paste under way, not inserted yet
  std::size_t drawing_hint_ = 0;  // bytes of text the next drawing may write
  Probe& probe_;
  KeyDecoder& decoder_;
  bool relayout_ = false;   // a width was learned: lay the whole text out again
  bool finishing_ = false;  // the answer is done: no more questions
  bool pasting_ = false;    // the key being applied is part of a paste
  std::vector<Change> undo_;
};

void Session::Record(std::size_t at, std::size_t removed, std::size_t inserted) {
  if (pasting_ && removed == 0 && !undo_.empty() && undo_.back().pasted && undo_.back().removed.empty() &&
      undo_.back().at + undo_.back().inserted == at) {
    undo_.back().inserted += inserted;  // a paste is undone whole
    return;
  }
  undo_.push_back({at, text_.substr(at, removed), inserted, cursor_, pasting_});
}

void Session::Undo() {
  if (undo_.empty()) return;
  Change change = std::move(undo_.back());
  undo_.pop_back();
  text_.replace(change.at, change.inserted, change.removed);
  changed_ = std::min(changed_, change.at);
  cursor_ = std::min(change.cursor, text_.size());
  moved_ = true;
}

void Session::Insert(std::string_view bytes) {
  if (bytes.empty()) return;
  Record(cursor_, 0, bytes.size());
  text_.insert(cursor_, bytes);
  changed_ = std::min(changed_, cursor_);
  cursor_ += bytes.size();
}

void Session::Insert(char byte) {
  Record(cursor_, 0, 1);
  text_.insert(cursor_, 1, byte);
  changed_ = std::min(changed_, cursor_);
  ++cursor_;
}

void Session::Erase(std::size_t from, std::size_t to) {
  if (from == to) return;
  Record(from, to - from, 0);
  text_.erase(from, to - from);
  changed_ = std::min(changed_, from);
  cursor_ = from;
}

void Session::Cut(std::size_t from, std::size_t to) {
  if (from == to) return;
  cut_.assign(text_, from, to - from);
  Erase(from, to);
}

void Session::Replace(std::string_view with) {
  std::size_t same = 0;
  while (same < with.size() && same < text_.size() && with[same] == text_[same]) ++same;
  while (same > 0 && same < text_.size() && (static_cast<unsigned char>(text_[same]) & 0xC0) == 0x80) --same;
  if (same == text_.size() && same == with.size()) {
    cursor_ = text_.size();
    moved_ = true;
    return;
  }
  Record(same, text_.size() - same, with.size() - same);
  text_.replace(same, kNone, with.substr(same));
  changed_ = std::min(changed_, same);
  cursor_ = text_.size();
}

std::size_t Session::WordLeft() const {
  std::size_t at = cursor_;
  while (at > 0 && IsSpaceAt(text_, PreviousUnit(text_, at))) at = PreviousUnit(text_, at);
  while (at > 0 && !IsSpaceAt(text_, PreviousUnit(text_, at))) at = PreviousUnit(text_, at);
  return at;
}

std::size_t Session::WordRight() const {
  std::size_t at = cursor_;
  while (at < text_.size() && IsSpaceAt(text_, at)) at = NextUnit(text_, at);
  while (at < text_.size() && !IsSpaceAt(text_, at)) at = NextUnit(text_, at);
  return at;
}

bool Session::Move(KeyKind kind) {
  switch (kind) {
    case KeyKind::kLeft: cursor_ = PreviousUnit(text_, cursor_); break;
    case KeyKind::kRight: cursor_ = NextUnit(text_, cursor_); break;
    case KeyKind::kHome: cursor_ = 0; break;
    case KeyKind::kEnd: cursor_ = text_.size(); break;
    case KeyKind::kWordLeft: cursor_ = WordLeft(); break;
    case KeyKind::kWordRight: cursor_ = WordRight(); break;
    default: return false;
  }
  moved_ = true;
  return true;
}

bool Session::ApplyEditKey(const Key& key) {
  switch (key.kind) {
    case KeyKind::kText: Insert(key.text); break;
    case KeyKind::kPasteBreak: Insert(question_.keep_pasted_line_breaks ? '\n' : ' '); break;
    case KeyKind::kBackspace: Erase(PreviousUnit(text_, cursor_), cursor_); break;
    case KeyKind::kDelete:
    case KeyKind::kDeleteOrEnd: Erase(cursor_, NextUnit(text_, cursor_)); break;
    case KeyKind::kKillToStart: Cut(0, cursor_); break;
    case KeyKind::kKillToEnd: Cut(cursor_, text_.size()); break;
    case KeyKind::kKillWord: Cut(WordLeft(), cursor_); break;
    case KeyKind::kKillWordRight: Cut(cursor_, WordRight()); break;
    case KeyKind::kYank: Insert(cut_); break;
    case KeyKind::kUndo: Undo(); break;
    default: return false;
  }
  // A recall key still waiting for its answers would undo this.
  waiting_.clear();
  return true;
}

bool Session::Apply(const Key& key, ReadStatus& status, bool pasting) {
  pasting_ = pasting;
  if (key.kind == KeyKind::kEnter) {
    status = ReadStatus::kLine;
    return true;
  }
  if (key.kind == KeyKind::kDeleteOrEnd && text_.empty()) {
    status = ReadStatus::kEnded;
    return true;
  }
  if (Move(key.kind) || ApplyEditKey(key)) return false;
  if (key.kind == KeyKind::kRedraw) clear_ = true;
  if (key.kind == KeyKind::kComplete || key.kind == KeyKind::kUp || key.kind == KeyKind::kDown) RecallKey(key.kind);
  return false;
}

bool Session::Gather(const Key& key) {
  if (key.kind == KeyKind::kText) {
    pasted_.append(key.text);
  } else if (key.kind == KeyKind::kPasteBreak) {
    pasted_ += question_.keep_pasted_line_breaks ? '\n' : ' ';
  } else {
    return false;
  }
  return true;
}

void Session::EndPaste() {
  if (pasted_.empty()) return;
  drawing_hint_ += pasted_.size();
  // Undone whole, as one edit.
  pasting_ = true;
  if (text_.empty()) {
    // The whole answer is the paste: taken over, not copied.
    Record(0, 0, pasted_.size());
    text_.swap(pasted_);
    changed_ = 0;
    cursor_ = text_.size();
  } else {
    Insert(pasted_);
  }
  std::string().swap(pasted_);
  pasting_ = false;
  waiting_.clear();
}

bool Session::LoadRecalled() {
  if (recalled_) return true;
  if (!recall_) return false;
  if (!recall_started_) recall_->Start();
  recall_started_ = true;
  if (!recall_->Step()) return false;
  recalled_ = true;
  for (const std::string& answer : recall_->answers()) {
    std::string cleaned = Cleaned(answer);
    if (!cleaned.empty()) candidates_.push_back(std::move(cleaned));
  }
  return true;
}

void Session::RecallKey(KeyKind kind) {
  if (!question_.words.empty()) {
    if (kind == KeyKind::kComplete) Replace(Complete(text_, candidates_));
    return;
  }
  if (!question_.recall) return;
  if (!waiting_.empty() || !LoadRecalled()) {
    waiting_.push_back(kind);
    return;
  }
  ApplyRecallKey(kind);
}

void Session::ApplyRecallKey(KeyKind kind) {
  const int count = static_cast<int>(candidates_.size());
  if (kind == KeyKind::kComplete) {
    Replace(Complete(text_, candidates_));
  } else if (kind == KeyKind::kUp && recall_at_ + 1 < count) {
    if (recall_at_ < 0) draft_ = text_;
    Replace(candidates_[static_cast<std::size_t>(++recall_at_)]);
  } else if (kind == KeyKind::kDown && recall_at_ >= 0) {
    --recall_at_;
    Replace(recall_at_ < 0 ? std::string_view(draft_) : candidates_[static_cast<std::size_t>(recall_at_)]);
  }
}

void Session::StepRecall() {
  if (!LoadRecalled()) return;
  const std::vector<KeyKind> waiting = std::move(waiting_);
  waiting_.clear();
  for (KeyKind kind : waiting) ApplyRecallKey(kind);
}

// Questions about the widths of what the window shows and the terminal
// has not been asked yet go out after the frame, written over the start of
// the cursor's row, which is then drawn again.
void Session::Send(TerminalMode& mode, std::string& out) {
  if (!finishing_ && !view_.uncertain().empty()) {
    const int asked = probe_.Ask(view_.uncertain(), size_.columns, out);
    if (asked > 0) {
      decoder_.ExpectReports(asked);
      view_.WrittenOver(cursor_, out);
    }
    mode.AwaitReports(probe_.outstanding());
  }
  view_.uncertain().clear();
  if (!out.empty()) WriteAll(out_, out);
  mode.SetWayOut(view_.WayOut());
}

void Session::Report(TerminalMode& mode, const Key& key) {
  switch (probe_.Answer(key)) {
    case Probe::Outcome::kNothing: break;
    case Probe::Outcome::kClustering:
      mode.SwitchClusteringOn();
      relayout_ = true;
      break;
    case Probe::Outcome::kWidths: relayout_ = true; break;
  }
  mode.AwaitReports(probe_.outstanding());
}

void Session::Refresh(TerminalMode& mode) {
  if (clear_) {
    clear_ = false;
    Restart(mode, true);
    return;
  }
  if (changed_ == kNone && !moved_ && !relayout_) return;
  // The terminal may have changed its size before the signal saying so
  // has come: drawing for the old one would go astray.
  const Size size = WindowSize(out_);
  if (size.columns != size_.columns || size.rows != size_.rows) {
    Resize(mode);
    return;
  }
  if (relayout_) {
    // A width came in: the rows change from where it is first used on,
    // the prompt's perhaps too.
    layout_ = Layout(question_.prompt, text_, size_.columns);
    relayout_ = false;
  } else if (changed_ != kNone) {
    layout_.Reflow(changed_);
  }
  std::string out;
  // A paste is drawn whole, in one piece: room for it at once rather than
  // by doubling, with some for the CR before each line feed.
  if (drawing_hint_ > 0) out.reserve(drawing_hint_ + drawing_hint_ / 16 + 4096);
  drawing_hint_ = 0;
  view_.Show(cursor_, out);
  changed_ = kNone;
  moved_ = false;
  Send(mode, out);
}

void Session::Restart(TerminalMode& mode, bool clear) {
  if (relayout_) {
    layout_ = Layout(question_.prompt, text_, size_.columns);
  } else if (changed_ != kNone) {
    layout_.Reflow(changed_);
  }
  relayout_ = false;
  changed_ = kNone;
  moved_ = false;
  std::string out = clear ? "\x1b[H\x1b[2J" : "";
  view_.Restart(cursor_, out);
  Send(mode, out);
}

void Session::Resize(TerminalMode& mode) {
  size_ = WindowSize(out_);
  // The text as it was drawn, in the old layout, is where the terminal has
  // rewrapped it: the text changed since is drawn anew whole.
  layout_ = Layout(question_.prompt, text_, size_.columns);
  changed_ = kNone;
  moved_ = false;
  relayout_ = false;
  std::string out;
  view_.Resize(size_.rows, cursor_, out);
  Send(mode, out);
}

void Session::Finish(TerminalMode& mode) {
  finishing_ = true;
  if (cursor_ != text_.size()) moved_ = true;
  cursor_ = text_.size();
  Refresh(mode);
  WriteAll(out_, view_.WayOut());
  mode.SetWayOut({});
}

void Session::EndHere(TerminalMode& mode) {
  finishing_ = true;
  Refresh(mode);
  mode.SetWayOut({});
}

namespace {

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

Editor::Editor(int in, int out, Recall* recall)
    : in_(in),
      out_(out),
      recall_(recall),
      mode_(std::make_unique<TerminalMode>(in, out)),
      probe_(std::make_unique<Probe>()) {}

Editor::~Editor() = default;

void Editor::ReleaseTerminal() {
  if (!mode_) return;
  AwaitAnswers(*mode_);
  mode_.reset();
}

ReadStatus Editor::ReadLine(const PromptOptions& question, std::string& answer) {
  answer.clear();
  if (ended_ || !mode_) return ReadStatus::kEnded;
  try {
    const ReadStatus status = EditAnswer(question, answer);
    if (status != ReadStatus::kLine) {
      answer.clear();
      ended_ = true;
      ReleaseTerminal();
    }
    return status;
  } catch (const std::bad_alloc&) {
    // Before anything is said about it, the terminal is the user's again.
    ReleaseTerminal();
    answer.clear();
    answer.shrink_to_fit();
    ended_ = true;
    out_of_memory_ = true;
    return ReadStatus::kOutOfMemory;
  }
}

Editor::Wait Editor::WaitForInput(int wake_fd, std::span<const int> recall_fds, int timeout_ms) {
  pollfd fds[8];
  nfds_t count = 0;
  fds[count++] = {in_, POLLIN, 0};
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

bool Editor::Read() {
  // As much as a paste has queued, in one read.
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in_, buffer, sizeof buffer);
    if (n > 0) {
      decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // Left non-blocking by an earlier program: wait, do not spin.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // the terminal went away
  }
}

void Editor::ReadWhatIsThere() {
  pollfd fd{in_, POLLIN, 0};
  if (::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN)) Read();
}

bool Editor::ServeKeys(TerminalMode& mode, Session& session, ReadStatus& status) {
  Key key;
  while (decoder_.Next(key)) {
    if (key.kind == KeyKind::kCursorReport || key.kind == KeyKind::kModeReport) {
      session.Report(mode, key);
      continue;
    }
    if (decoder_.pasting() && session.Gather(key)) continue;
    // The paste has ended by now, as the key after it shows.
    session.EndPaste();
    if (session.Apply(key, status, decoder_.pasting())) return true;
  }
  if (!decoder_.pasting()) session.EndPaste();
  return false;
}

void Editor::EndPause(Session& session) {
  if (decoder_.pasting()) {
    decoder_.EndPaste();
    session.EndPaste();
  } else {
    decoder_.EndEscape();
  }
}

int Editor::PauseMs() const {
  if (decoder_.pasting()) return kPasteIdleMs;
  return decoder_.waiting_on_escape() ? kEscapeDelayMs : -1;
}

// Before the terminal is given back, the answers still out are waited for,
// a little, and taken from among the keys typed ahead, which stay: none
// must reach the next program as typing.  A terminal that lets this wait
// run out is asked nothing more.
void Editor::AwaitAnswers(TerminalMode& mode) {
  const auto deadline = Probe::Clock::now() + std::chrono::milliseconds(Probe::kLastWaitMs);
  Key key;
  while (probe_->outstanding() > 0) {
    while (probe_->outstanding() > 0 && decoder_.TakeReport(key)) {
      if (key.kind == KeyKind::kCursorReport || key.kind == KeyKind::kModeReport) {
        if (probe_->Answer(key) == Probe::Outcome::kClustering) mode.SwitchClusteringOn();
      }
    }
    if (probe_->outstanding() == 0) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Probe::Clock::now()).count();
    if (left <= 0) {
      probe_->GiveUp();
      break;
    }
    pollfd ready = {in_, POLLIN, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(left));
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && !Read()) break;
  }
  mode.AwaitReports(0);
}

ReadStatus Editor::EditAnswer(const PromptOptions& question, std::string& answer) {
  TerminalMode& mode = *mode_;
  Session session(question, answer, out_, question.recall ? recall_ : nullptr, cut_, *probe_, decoder_);
  mode.SetWayOut(session.WayOut());
  for (;;) {
    ReadStatus status = ReadStatus::kLine;
    if (ServeKeys(mode, session, status)) {
      if (status == ReadStatus::kLine) {
        session.Finish(mode);
        // A CR LF sent for this Enter is one key, but only while it comes
        // together: a line feed typed later is the next answer's Enter.
        if (decoder_.ended_on_cr()) ReadWhatIsThere();
        decoder_.EndAnswer();
      } else {
        session.EndHere(mode);
      }
      AwaitAnswers(mode);
      return status;
    }
    if (!decoder_.pasting()) session.Refresh(mode);
    switch (WaitForInput(mode.wake_fd(), session.recall_fds(), probe_->TimeoutMs())) {
      case Wait::kInput: break;
      case Wait::kGone: return ReadStatus::kEnded;
      case Wait::kTimedOut: {
        // The wait may have ended for the probe's sake, before the pause.
        const int pause = PauseMs();
        const int probe = probe_->TimeoutMs();
        if (pause >= 0 && (probe < 0 || pause <= probe)) EndPause(session);
        probe_->Expire();
        if (probe_->silent()) mode.AwaitReports(0);
        break;
      }
      case Wait::kRecall: session.StepRecall(); break;
      case Wait::kWoken: TakeEvents(mode, session); break;
    }
  }
}

void Editor::TakeEvents(TerminalMode& mode, Session& session) {
  const TerminalMode::Events events = mode.TakeEvents();
  // What a way out read while it waited for the terminal's answers.
  const std::string read = mode.TakeReadWhileWaiting();
  if (!read.empty()) decoder_.Feed(read);
  if (events.continued) {
    session.Restart(mode, false);
  } else if (events.resized) {
    session.Resize(mode);
  }
}

}  // namespace ccommit
