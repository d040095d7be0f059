// The line editor for answers typed on a real terminal: keys decoded from
// what terminals send, display width from a generated table (never the C
// library's locale), redraw over several rows, and the terminal given back
// exactly as it was on every way out.
#pragma once

#include <signal.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"

namespace ccommit {

// True when both descriptors are terminals, TERM names one that can move
// the cursor, and the input terminal echoes what is typed or is raw: only
// then is an answer worth editing on screen.
bool UseEditor(int in, int out);

// Display width.

// Columns that `cp` takes: 0 (combining and other zero-width characters),
// 2 (East Asian Wide and Fullwidth) or 1.
int CodePointWidth(char32_t cp);

// An editing unit is an extended grapheme cluster (Unicode's UAX #29): a
// character with its combining marks, an emoji with its modifier or
// variation selector, a ZWJ sequence, a pair of regional indicators (a
// flag), a Hangul syllable from its jamo.  A line feed is a unit of its own.
// `at` is a unit boundary in `text`, which is UTF-8; a byte that starts no
// valid character is a unit of its own.
std::size_t NextUnit(std::string_view text, std::size_t at);
std::size_t PreviousUnit(std::string_view text, std::size_t at);
// Columns that one editing unit takes on the terminal, as tmux draws it:
// a ZWJ sequence as wide as its first emoji, but 👍🏽 as 👍 and 🏽 side by
// side (four columns) and a flag as its two indicators (two).
int UnitWidth(std::string_view unit);
// The cells a terminal draws one unit in, one by one: most units are one
// cell, and where a unit is more (👍🏽) a terminal may wrap between them.
// Returns the end of the cell that starts at `at` in `unit` and sets `width`
// to its columns (0, 1 or 2).
std::size_t NextCell(std::string_view unit, std::size_t at, int& width);

// Key decoding.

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
  // Answers to questions the editor asked the terminal, never text: a
  // cursor position report (CSI row ; col R), only while one is awaited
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
  // The next whole key; false when more bytes are needed.
  bool Next(Key& key);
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
  // The editor asked the terminal for `count` more cursor position reports.
  void ExpectReports(int count) { expected_reports_ += count; }
  int expected_reports() const { return expected_reports_; }
  // Takes the first whole report among the bytes not decoded yet, leaving
  // the keys around it where they are; false when there is none.
  bool TakeReport(Key& key);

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
  int expected_reports_ = 0;
};

// The editor.

// How reading one answer ended: with a line (empty or not), because input
// ended before one came (end of input, Ctrl-D on an empty line, the
// terminal gone), or because the answer did not fit in memory.  Only kLine
// carries an answer.  The questions read answers from the plain reader too,
// and tell how they ended the same way.
enum class ReadStatus { kLine, kEnded, kOutOfMemory };

struct PromptOptions {
  std::string_view prompt;  // as already written, from the first column
  // Pasted line breaks stay (the body); elsewhere each becomes one space.
  bool keep_pasted_line_breaks = false;
  std::span<const std::string_view> words = {};  // Tab completes a prefix of one
  bool recall = false;                           // Up, Down and Tab walk the recalled answers
};

// Answers given before, most recent first, gathered while typing goes on
// (from a program that may be slow, or never finish).  The editor starts
// it when Up or Tab first needs it, polls fds() for POLLIN next to the
// terminal, and stops it when the answer is done.
class Recall {
 public:
  // Starts gathering, unless it is under way or done.
  virtual void Start() = 0;
  // What to poll while gathering; empty when nothing is under way.
  virtual std::span<const int> fds() const = 0;
  // Takes what is ready without blocking; true once the answers are in
  // (none when gathering failed).
  virtual bool Step() = 0;
  virtual std::span<const std::string> answers() const = 0;
  // Gathering not done yet is abandoned, and what it started is reaped.
  virtual void Stop() = 0;

 protected:
  ~Recall() = default;
};

// Where the program that gathers recalled answers keeps its pid while it
// runs (0 otherwise), for Running::Start: a signal that ends this process
// while an answer is being typed ends that program too.
volatile sig_atomic_t& RecallChild();

class Probe;
class Session;
class TerminalMode;

// Takes the terminal when made, before the first prompt is written, and
// keeps it for every answer, so that keys typed between two answers reach
// the next one as typed; gives it back with ReleaseTerminal(), when input ends,
// and when it goes.
class Editor {
 public:
  Editor(int in, int out, Recall* recall);
  ~Editor();
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // Edits one answer after its prompt, which the caller has written, and
  // leaves the cursor at the start of the row below it.  Keys typed ahead
  // past Enter stay for the next answer.  Only kLine leaves an answer: when
  // the terminal goes away or memory runs out, what was typed is dropped.
  ReadStatus ReadLine(const PromptOptions& question, std::string& answer);
  // True once Ctrl-D ended input on an empty line, the terminal went away
  // or memory ran out; later answers are empty without reading.
  bool ended() const { return ended_; }
  // True once an answer did not fit in memory; input counts as ended then.
  bool out_of_memory() const { return out_of_memory_; }
  // The dialogue is over (or git is about to run): the terminal is the
  // user's again, as it was.  Later answers are empty without reading.
  void ReleaseTerminal();

 private:
  enum class Wait { kInput, kGone, kTimedOut, kRecall, kWoken };

  ReadStatus EditAnswer(const PromptOptions& question, std::string& answer);
  // Applies the keys decoded so far; true when one ended the answer.
  bool ServeKeys(TerminalMode& mode, Session& session, ReadStatus& status);
  // Waits for the terminal (and reads what it has), for a signal's news,
  // for the recall under way, until a lone Escape has waited long enough,
  // or for `timeout_ms` (-1: no limit of its own).
  Wait WaitForInput(int wake_fd, std::span<const int> recall_fds, int timeout_ms);
  void AwaitAnswers(TerminalMode& mode);
  // False when the terminal went away.
  bool Read();
  // Reads what the terminal has already, without waiting.
  void ReadWhatIsThere();
  // A pause in the input: a lone Escape was a key, or a paste has no end.
  void EndPause(Session& session);
  // How long input may pause before EndPause; -1: no limit.
  int PauseMs() const;
  void TakeEvents(TerminalMode& mode, Session& session);

  int in_;
  int out_;
  Recall* recall_;
  bool ended_ = false;
  bool out_of_memory_ = false;
  std::string cut_;  // what Ctrl-U, Ctrl-K or Ctrl-W cut last, for Ctrl-Y
  KeyDecoder decoder_;
  std::unique_ptr<TerminalMode> mode_;  // null once given back
  // What was asked of the terminal and is still to come, for the whole run.
  std::unique_ptr<Probe> probe_;
};
}  // namespace ccommit
