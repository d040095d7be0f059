// Keys from the bytes a terminal sends: pure decoding, no terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ccommit {

enum class KeyKind {
  kText,        // printable characters, whole and valid UTF-8
  kPasteBreak,  // a line break inside a paste (CR LF, CR or LF)
  kEnter,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kWordLeft,
  kWordRight,
  kBackspace,
  kDelete,
  kDeleteOrEnd,  // Ctrl-D
  kKillToStart,  // Ctrl-U
  kKillToEnd,    // Ctrl-K
  kKillWord,     // Ctrl-W, Alt-Backspace
  kYank,         // Ctrl-Y: the last text cut back in
  kRedraw,       // Ctrl-L
  kComplete,     // Tab
  kUp,
  kDown,
  kKillWordRight,  // Alt-D: the word after the cursor
  kUndo,           // Ctrl-_: the last edit of this answer undone
  // Reports the terminal sends about what the editor asked it, never text:
  // a cursor position report (CSI row ; col R), only while one is awaited
  // (the same bytes are Shift-F3 on some terminals otherwise), and a
  // DECRQM answer (CSI ? mode ; state $ y), `row` the mode, `col` its state.
  kCursorReport,
  kModeReport,
};

struct Key {
  KeyKind kind = KeyKind::kText;
  std::string_view text;  // kText only; valid until the next Feed
  int row = 0;            // kCursorReport, kModeReport
  int col = 0;
};

// Turns the bytes a terminal sends into keys.  Sequences and characters may
// be split across reads: an incomplete one waits for the rest.  Every escape
// sequence is consumed whole, and no control byte ever comes out as text.
class KeyDecoder {
 public:
  void Feed(std::string_view bytes);
  // The next whole key; false when more bytes are needed.  CSI row ; col R
  // is a cursor report only while `cursor_reports_awaited` is above 0
  // (the probe's count, which alone says how many are still to come).
  bool Next(Key& key, int cursor_reports_awaited = 0);
  bool pasting() const { return pasting_; }
  // True when all that is left is an Escape that may start a sequence: if
  // nothing follows within a short pause, it was the Escape key alone.
  bool waiting_on_escape() const;
  // The pause has passed: the Escape was a key of its own, which edits
  // nothing, and what comes next is read as itself.
  void EndEscape();
  // Input has paused in the middle of a paste for longer than a terminal
  // pauses within one: it has no end coming, and what follows is typed.
  void EndPaste();
  // True when the last key was an Enter sent as CR with nothing read after
  // it yet: a line feed that follows at once belongs to it.
  bool ended_on_cr() const { return after_cr_ && at_ == pending_.size(); }
  // The answer is done: a line feed already read right after its Enter is
  // part of that Enter, and a later one is a key of the next answer.
  void EndAnswer();
  // Takes the first whole report among the bytes not decoded yet, leaving
  // the keys around it where they are; false when there is none.
  bool TakeReport(Key& key, int cursor_reports_awaited);

 private:
  // A report ends the sequence CSI `params` `intermediates` `final`.
  bool ReportKey(unsigned char final, std::string_view params, std::string_view intermediates, Key& key);
  // Consumes the escape sequence at at_; false when it is not complete yet.
  bool Escape(Key& key, bool& is_key);
  bool Sequence(unsigned char kind, Key& key, bool& is_key);
  void SequenceKey(unsigned char kind, unsigned char final, std::string_view params, Key& key, bool& is_key);
  // A mouse report in the X10 form, ESC [ M and three bytes of any value,
  // is consumed whole; false when its bytes are not all here yet.
  bool MouseReport();
  bool Control(unsigned char byte, Key& key);
  bool ControlKey(unsigned char byte, Key& key);
  bool TextKey(Key& key);

  std::string pending_;
  std::size_t at_ = 0;
  bool pasting_ = false;
  bool after_cr_ = false;  // a CR LF is one Enter, or one pasted break
  int awaited_ = 0;        // cursor reports awaited, for the call under way
};

}  // namespace ccommit
