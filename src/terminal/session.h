// One answer being edited, as a machine with no terminal of its own: keys
// and the terminal's reports go in, the bytes that show the answer come
// out.  It reads no descriptor, keeps no clock (the caller says what time
// it is and how large the window is) and touches no global, so that what
// it draws can be checked in process against a terminal engine.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/keys.h"
#include "terminal/layout.h"
#include "terminal/probe.h"
#include "terminal/recall_walk.h"
#include "terminal/terminal.h"
#include "terminal/view.h"

namespace ccommit {

// The window, as the terminal reports it; 0 where it reports nothing, which
// is taken as the 80 by 24 that terminals start with.
struct WindowSize {
  int columns = 0;
  int rows = 0;

  static constexpr int kDefaultColumns = 80;
  static constexpr int kDefaultRows = 24;
  // The size drawn for: what is known, the default for what is not.
  WindowSize Drawn() const { return {columns > 0 ? columns : kDefaultColumns, rows > 0 ? rows : kDefaultRows}; }
  bool operator==(const WindowSize&) const = default;
};

class Session {
 public:
  using TimePoint = Probe::TimePoint;

  // `text` is the caller's answer, edited in place; `cut` what Ctrl-U,
  // Ctrl-K or Ctrl-W cut last, kept across answers for Ctrl-Y; `probe` what
  // is known and asked of the terminal, for the whole run.  The caller has
  // written the prompt, from the first column.
  Session(const PromptOptions& options, std::string& text, WindowSize size, Recall* recall, std::string& cut,
          Probe& probe);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Applies the keys `decoder` has decoded so far, the terminal's reports
  // among them; true when one ended the answer (`status` then says how).
  bool Serve(KeyDecoder& decoder, TimePoint now, ReadStatus& status, std::string& out);
  // Input paused: a lone Escape was a key, or a paste has no end coming.
  void EndPause(KeyDecoder& decoder);

  // Applies one key; true when it ends the answer (`status` then says how).
  // `pasting`: the key is part of a bracketed paste.
  bool Apply(const Key& key, ReadStatus& status, bool pasting);
  // Keeps one key of a bracketed paste for EndPaste; false for a key that
  // is not pasted text.
  bool Gather(const Key& key);
  // Inserts what the paste brought in one step: linear in its size,
  // wherever the cursor stands.
  void EndPaste();
  // A report from the terminal, on one of the probe's queries.
  void Report(const Key& key, TimePoint now, std::string& out);

  // Draws what changed since the last call, for a window of `size` now
  // (a resize whose signal has not come yet is drawn as one).
  void Refresh(WindowSize size, TimePoint now, std::string& out);
  // The screen is the shell's again (back from Ctrl-Z), or with `clear`
  // cleared (Ctrl-L): the prompt and the answer are drawn anew from the
  // cursor's row.
  void Restart(bool clear, TimePoint now, std::string& out);
  // The terminal changed its size and rewrapped what it shows.
  void Resize(WindowSize size, TimePoint now, std::string& out);
  // Enter: leaves the cursor at the start of the row below the whole answer.
  void Finish(WindowSize size, TimePoint now, std::string& out);
  // Ctrl-D ended input on an empty answer: the cursor stays after the prompt.
  void EndHere(WindowSize size, TimePoint now, std::string& out);

  // Where the cursor stands in the answer, as a byte offset.
  std::size_t cursor() const { return cursor_; }

  // What a way out writes now: from the cursor to the start of the row
  // below the answer; nothing once the answer is done.
  std::string WayOut() const { return done_ ? std::string() : view_.WayOut(); }

  // Gathering recalled answers is under way: poll these, then StepRecall.
  std::span<const int> recall_fds() const { return walk_.fds(); }
  void StepRecall();

 private:
  bool Move(KeyKind kind);
  bool ApplyEditKey(const Key& key);
  void AfterWholeUnit();
  void Insert(std::string_view bytes);
  void Insert(char byte);
  void Erase(std::size_t from, std::size_t to);
  void Cut(std::size_t from, std::size_t to);
  void Replace(std::string_view with);
  void ApplyRecallKeys();
  std::size_t WordLeft() const;
  std::size_t WordRight() const;
  void Undo();
  // The layout for the text as it is now: anew when a width came in, else
  // from the first change on.
  void LayOut();
  // Asks about the units the frame found uncertain, after it.
  void Ask(TimePoint now, std::string& out);

  // One edit as undo puts it back: text[at, at + inserted) was `removed`.
  struct Change {
    std::size_t at = 0;
    std::string removed;
    std::size_t inserted = 0;
    std::size_t cursor = 0;  // before the edit
    bool pasted = false;
  };
  void Record(std::size_t at, std::size_t removed, std::size_t inserted);

  const PromptOptions& options_;
  std::string& text_;
  std::string& cut_;
  Probe& probe_;
  WindowSize size_;  // as drawn for
  Layout layout_;
  View view_;
  RecallWalk walk_;
  std::size_t cursor_ = 0;
  std::size_t changed_ = std::string::npos;  // the first byte changed since the screen was drawn
  bool moved_ = false;
  bool clear_ = false;            // Ctrl-L: the screen is cleared and drawn anew
  std::string pasted_;            // the paste under way, not inserted yet
  std::size_t drawing_hint_ = 0;  // bytes of text the next drawing may write
  bool relayout_ = false;         // a width was learned: lay the whole text out again
  bool silent_ = false;           // the probe had given up when last laid out
  bool finishing_ = false;        // the answer is done: no more queries
  bool done_ = false;             // the cursor has left the answer
  bool pasting_ = false;          // the key being applied is part of a paste
  std::vector<Change> undo_;
};

}  // namespace ccommit
