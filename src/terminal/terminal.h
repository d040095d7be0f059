// The line editor for answers typed on a real terminal: keys decoded from
// what terminals send, display width from a generated table (never the C
// library's locale), redraw over several rows, and the terminal given back
// exactly as it was on every way out.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"

namespace ccommit::terminal {

// True when both descriptors are terminals and TERM names one that can move
// the cursor: only then is an answer worth editing on screen.
bool UseEditor(int in, int out);

// Display width.

// Columns that `cp` takes: 0 (combining and other zero-width characters),
// 2 (East Asian Wide and Fullwidth) or 1.
int CodePointWidth(char32_t cp);

// Decodes the character at the start of `bytes`.  Returns its length, 0 when
// `bytes` is the start of a valid character still missing bytes, or -1 when
// the first byte can start no valid character (overlong forms, surrogates and
// values past U+10FFFF included).
int DecodeUtf8(std::string_view bytes, char32_t& cp);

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
  kRedraw,       // Ctrl-L
  kComplete,     // Tab
  kUp,
  kDown,
};

struct Key {
  KeyKind kind = KeyKind::kText;
  std::string_view text;  // kText only; valid until the next Feed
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

 private:
  // Consumes the escape sequence at at_; false when it is not complete yet.
  bool Escape(Key& key, bool& is_key);
  bool Control(unsigned char byte, Key& key);

  std::string pending_;
  std::size_t at_ = 0;
  bool pasting_ = false;
  bool after_cr_ = false;  // a CR LF is one Enter, or one pasted break
};

// The editor.

struct Question {
  std::string_view prompt;  // as already written, from the first column
  // Pasted line breaks stay (the body); elsewhere each becomes one space.
  bool keep_pasted_line_breaks = false;
  std::span<const std::string_view> words = {};  // Tab completes a prefix of one
  bool recall = false;                           // Up, Down and Tab walk the recalled answers
};

// Answers given before, most recent first.  Called at most once per run,
// only when Up or Tab first needs them.
using RecallSource = std::vector<std::string> (*)();

class Editor {
 public:
  Editor(int in, int out, RecallSource recall) : in_(in), out_(out), recall_(recall) {}
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // Edits one answer after its prompt, which the caller has written, and
  // leaves the cursor at the start of the row below it.  Keys typed ahead
  // past Enter stay for the next answer.  Only kLine leaves an answer.
  ReadStatus ReadLine(const Question& question, std::string& answer);
  // True once Ctrl-D ended input on an empty line or the terminal went away;
  // later answers are empty without reading.
  bool ended() const { return ended_; }
  // True once an answer did not fit in memory; input counts as ended then.
  bool out_of_memory() const { return out_of_memory_; }

 private:
  // Reads what the terminal has, or wakes when a signal has news (`woken`);
  // false when the terminal went away.
  bool Fill(int wake_fd, bool& woken);

  int in_;
  int out_;
  RecallSource recall_;
  std::vector<std::string> recalled_;
  bool recall_loaded_ = false;
  bool ended_ = false;
  bool out_of_memory_ = false;
  KeyDecoder decoder_;
};

}  // namespace ccommit::terminal
