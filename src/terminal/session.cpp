#include "terminal/session.h"

#include <algorithm>

#include "base/base.h"
#include "unicode/unicode.h"

namespace ccommit {
namespace {

constexpr std::size_t kNone = std::string::npos;

bool IsSpaceAt(std::string_view text, std::size_t at) {
  return text[at] == ' ' || text[at] == '\n' || text.substr(at).starts_with("\u3000");
}

}  // namespace

Session::Session(const PromptOptions& options, std::string& text, WindowSize size, Recall* recall, std::string& cut,
                 Probe& probe)
    : options_(options),
      text_(text),
      cut_(cut),
      probe_(probe),
      size_(size.Drawn()),
      layout_(options.prompt, text, size_.columns, probe.widths()),
      view_(layout_, options.prompt, text, size_.rows),
      walk_(options.words, options.recall ? recall : nullptr),
      silent_(probe.silent()) {}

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
  AfterWholeUnit();
  moved_ = true;
}

// What was inserted may join the unit after it (a letter typed before a
// mark or a skin tone on its own): the cursor goes after the whole unit,
// never inside one.
void Session::AfterWholeUnit() {
  if (cursor_ == 0 || cursor_ >= text_.size()) return;
  const std::size_t end = NextUnit(text_, PreviousUnit(text_, cursor_));
  if (end > cursor_) cursor_ = end;
}

void Session::Insert(std::string_view bytes) {
  if (bytes.empty()) return;
  Record(cursor_, 0, bytes.size());
  text_.insert(cursor_, bytes);
  changed_ = std::min(changed_, cursor_);
  cursor_ += bytes.size();
  AfterWholeUnit();
}

void Session::Insert(char byte) {
  Record(cursor_, 0, 1);
  text_.insert(cursor_, 1, byte);
  changed_ = std::min(changed_, cursor_);
  ++cursor_;
  AfterWholeUnit();
}

void Session::Erase(std::size_t from, std::size_t to) {
  if (from == to) return;
  Record(from, to - from, 0);
  text_.erase(from, to - from);
  changed_ = std::min(changed_, from);
  cursor_ = from;
  AfterWholeUnit();
}

void Session::Cut(std::size_t from, std::size_t to) {
  if (from == to) return;
  cut_.assign(text_, from, to - from);
  Erase(from, to);
}

void Session::Replace(std::string_view with) {
  std::size_t same = 0;
  while (same < with.size() && same < text_.size() && with[same] == text_[same]) ++same;
  while (same > 0 && same < text_.size() && IsContinuation(static_cast<unsigned char>(text_[same]))) --same;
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
    case KeyKind::kPasteBreak: Insert(options_.keep_pasted_line_breaks ? '\n' : ' '); break;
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
  walk_.Drop();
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
  if (key.kind == KeyKind::kComplete || key.kind == KeyKind::kUp || key.kind == KeyKind::kDown) {
    walk_.Press(key.kind);
    ApplyRecallKeys();
  }
  return false;
}

bool Session::Serve(KeyDecoder& decoder, TimePoint now, ReadStatus& status, std::string& out) {
  Key key;
  while (decoder.Next(key, probe_.cursor_reports_awaited())) {
    if (key.kind == KeyKind::kCursorReport || key.kind == KeyKind::kModeReport) {
      Report(key, now, out);
      continue;
    }
    if (decoder.pasting() && Gather(key)) continue;
    // The paste has ended by now, as the key after it shows.
    EndPaste();
    if (Apply(key, status, decoder.pasting())) return true;
  }
  if (!decoder.pasting()) EndPaste();
  return false;
}

void Session::EndPause(KeyDecoder& decoder) {
  if (decoder.pasting()) {
    decoder.EndPaste();
    EndPaste();
  } else {
    decoder.EndEscape();
  }
}

bool Session::Gather(const Key& key) {
  if (key.kind == KeyKind::kText) {
    pasted_.append(key.text);
  } else if (key.kind == KeyKind::kPasteBreak) {
    pasted_ += options_.keep_pasted_line_breaks ? '\n' : ' ';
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
  walk_.Drop();
}

void Session::ApplyRecallKeys() {
  std::string with;
  while (walk_.Next(text_, with)) Replace(with);
}

void Session::StepRecall() {
  walk_.Step();
  ApplyRecallKeys();
}

void Session::Report(const Key& key, TimePoint now, std::string& out) {
  if (probe_.TakeReport(key, now, out) != Probe::Outcome::kNothing) relayout_ = true;
}

void Session::LayOut() {
  silent_ = probe_.silent();
  if (relayout_) {
    // A width came in: the rows change from where it is first used on,
    // the prompt's perhaps too.
    layout_ = Layout(options_.prompt, text_, size_.columns, probe_.widths());
  } else if (changed_ != kNone) {
    layout_.Reflow(changed_);
  }
  relayout_ = false;
  changed_ = kNone;
  moved_ = false;
}

// Queries about the widths of what the window shows and the terminal has
// not been asked yet go out after the frame, written over the start of the
// cursor's row, which is then drawn again.
void Session::Ask(TimePoint now, std::string& out) {
  if (!finishing_ && !view_.uncertain().empty()) {
    if (probe_.Ask(view_.uncertain(), size_.columns, now, out) > 0) view_.WrittenOver(cursor_, out);
  }
  view_.uncertain().clear();
}

void Session::Refresh(WindowSize size, TimePoint now, std::string& out) {
  if (clear_) {
    clear_ = false;
    Restart(true, now, out);
    return;
  }
  // Given up on: what waited for its width is laid out as the table has it.
  if (probe_.silent() != silent_) relayout_ = true;
  if (changed_ == kNone && !moved_ && !relayout_) return;
  // The terminal may have changed its size before the signal saying so
  // has come: drawing for the old one would go astray.
  if (size.Drawn() != size_) {
    Resize(size, now, out);
    return;
  }
  LayOut();
  // A paste is drawn whole, in one piece: room for it at once rather than
  // by doubling, with some for the CR before each line feed.
  if (drawing_hint_ > 0) out.reserve(out.size() + drawing_hint_ + drawing_hint_ / 16 + 4096);
  drawing_hint_ = 0;
  view_.Show(cursor_, out);
  Ask(now, out);
}

void Session::Restart(bool clear, TimePoint now, std::string& out) {
  LayOut();
  if (clear) out += "\x1b[H\x1b[2J";
  view_.Restart(cursor_, out);
  Ask(now, out);
}

void Session::Resize(WindowSize size, TimePoint now, std::string& out) {
  size_ = size.Drawn();
  // The text as it was drawn, in the old layout, is where the terminal has
  // rewrapped it: the text changed since is drawn anew whole.
  layout_ = Layout(options_.prompt, text_, size_.columns, probe_.widths());
  changed_ = kNone;
  moved_ = false;
  relayout_ = false;
  silent_ = probe_.silent();
  view_.Resize(size_.rows, cursor_, out);
  Ask(now, out);
}

void Session::Finish(WindowSize size, TimePoint now, std::string& out) {
  finishing_ = true;
  if (cursor_ != text_.size()) moved_ = true;
  cursor_ = text_.size();
  Refresh(size, now, out);
  out += view_.WayOut();
  done_ = true;
}

void Session::EndHere(WindowSize size, TimePoint now, std::string& out) {
  finishing_ = true;
  Refresh(size, now, out);
  done_ = true;
}

}  // namespace ccommit
