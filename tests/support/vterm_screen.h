// libvterm (the engine of vim's and neovim's terminals) as the oracle for
// the editor's drawing, and the editor's session driven against it in
// process: every byte the session writes goes into libvterm, and libvterm's
// reports go back, as a terminal's do.  What the screen should show is what
// libvterm draws for the prompt and the text: no width is written here.
#pragma once

#include <vterm.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal/keys.h"
#include "terminal/probe.h"
#include "terminal/session.h"
#include "terminal/terminal.h"

namespace ccommit::testing {

std::string Utf8(char32_t cp);

// One libvterm terminal.
class Engine {
 public:
  Engine(int rows, int cols);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void Feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  // What the terminal reported (cursor positions, DECRQM), taken once.
  std::string TakeReports() { return std::exchange(reports_, {}); }
  VTermPos Cursor() const;
  void Resize(int rows, int cols);
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // The code point drawn at (row, col), 0 for none.
  std::uint32_t At(int row, int col) const;
  // True when the cursor waits at the margin after a row filled to it:
  // libvterm keeps it on the last cell written then (on a wide one's
  // first column).
  bool AtMargin() const;
  // Each row's characters, blank cells as spaces, trailing blanks dropped;
  // a wide cell is marked so that it never reads as a narrow one.
  std::vector<std::string> Rows() const;
  std::string Dump() const;
  // Rows that scrolled off the top since it was made.
  int scrolled() const { return scrolled_; }

 private:
  static void OnOutput(const char* bytes, std::size_t size, void* self);
  static int OnScroll(int cols, const VTermScreenCell* cells, void* self);

  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  std::string reports_;
  int rows_;
  int cols_;
  int scrolled_ = 0;
};

// Columns libvterm draws `unit` in, alone.
int EngineWidth(std::string_view unit);

// How libvterm draws `text` after `prompt` from the top-left corner of a
// window `cols` wide and tall enough for all of it, with the cursor before
// the unit at `cursor`.  Where the editor breaks a row itself (a cluster
// whose width the terminal said differs from the table's does not fit
// before the margin: the row is filled with spaces and the cluster starts
// the next one, so that no terminal splits it) the same spaces are written
// here, and a cell wider than the whole row, which the editor never writes,
// is left out; which clusters those are, libvterm says, drawing each alone.
struct Expected {
  std::vector<std::string> rows;
  VTermPos cursor{};
  VTermPos end{};  // where the text ends
  std::string dump;
};
Expected Draw(int cols, std::string_view prompt, std::string_view text, std::size_t cursor);

// True when what the editor knows of `unit`'s width (what the terminal
// reported, or the table once it serves) is what libvterm draws: only then
// can the editor draw it where libvterm puts it.  A report still to come
// leaves it unknown; a terminal that reports nothing, or nonsense, leaves
// the editor the table alone.
bool KnowsTheWidth(const LearnedWidths& learned, std::string_view unit, int cols);

// One editor session after another on one libvterm terminal, in process.
class SessionDriver {
 public:
  using Clock = Probe::Clock;

  // A size of 0 is a terminal that reports none (the editor draws for
  // 80 by 24 then, and so is the engine made).
  SessionDriver(int rows, int cols);

  Engine& engine() { return *engine_; }
  Probe& probe() { return probe_; }
  // Whether the engine's reports go back to the editor, and how late.
  void set_reporting(bool reporting) { reporting_ = reporting; }
  void set_delay(std::chrono::milliseconds delay) { delay_ = delay; }
  // Reports DECRQM for mode 2027 as a terminal that has it, reset.
  void set_clustering_settable() { clustering_settable_ = true; }

  // Writes the prompt as the caller does, and starts editing an answer.
  void Start(std::string prompt, bool keep_breaks = false, std::span<const std::string_view> words = {});
  // The terminal sends `bytes` (keys, or reports of its own making).
  void Type(std::string_view bytes);
  // The window changes its size; the terminal rewraps what it shows, as
  // tmux, xterm and VTE do (libvterm 0.1 does not: its screen is drawn
  // anew here for the new size, the cursor where the text put it).
  void Resize(int rows, int cols);
  // Time passes with no input: the probe's and the pauses' waits run out.
  void Wait(std::chrono::milliseconds time);
  // Reports held back (not reporting), or not due yet, taken.
  std::string TakeHeld();
  // Enter (or, with `enter` false, nothing: the answer just ends) and what
  // the session left; the reports still out are waited for, as the editor
  // does before the next prompt.
  std::string Finish(std::string_view enter = "\r");

  bool editing() const { return session_.has_value(); }
  bool ended() const { return ended_; }
  const std::string& answer() const { return answer_; }
  std::size_t cursor() const { return session_ ? session_->cursor() : answer_.size(); }
  const std::string& prompt() const { return prompt_; }
  // Every byte the editor wrote.
  const std::string& written() const { return written_; }
  int rows() const { return size_.Drawn().rows; }
  int cols() const { return size_.Drawn().columns; }

  // The screen from the prompt's row down against libvterm's drawing of the
  // prompt and the answer, the cursor too; the rows above the prompt as
  // they were when it was written.  Empty when right, else what differs.
  std::string Mismatch() const;
  // True when the editor can know every width the screen needs, and has
  // known every width it drew since the screen was last drawn from a place
  // both it and the terminal know (the prompt, Ctrl-L, a resize).
  bool KnowsEveryWidth() const;

 private:
  void Write(std::string& bytes);
  // Sends the engine's reports back, as due, until none is left to send.
  void Exchange();
  void Refresh();
  // Applies what the decoder has to the session, and draws.
  void Serve();
  void Ended(ReadStatus status);

  WindowSize size_;
  std::unique_ptr<Engine> engine_;
  Probe probe_;
  KeyDecoder decoder_;
  std::string cut_;
  std::string prompt_;
  PromptOptions options_;
  std::string answer_;
  std::optional<Session> session_;
  Clock::time_point now_;
  bool ended_ = false;
  bool lost_ = false;
  bool reporting_ = true;
  bool clustering_settable_ = false;
  std::chrono::milliseconds delay_{0};
  std::vector<std::pair<Clock::time_point, std::string>> held_;
  std::string written_;
  // The screen when the prompt was written, and how far it had scrolled.
  std::vector<std::string> before_;
  int scrolled_at_start_ = 0;
  int prompt_row_ = 0;
};

}  // namespace ccommit::testing
