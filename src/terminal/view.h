// What the screen shows of one answer, and the bytes that change it: the
// editor's drawing, apart from its editing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/layout.h"

namespace ccommit {

// What one screen row shows, or should show: the bytes written for it (the
// prompt's part, the answer's, and the spaces that fill it to the margin
// before a block that starts the next row), cell by cell.
struct ScreenRow {
  std::string bytes;
  std::vector<std::uint32_t> ends;  // where each cell's bytes end
  std::vector<int> cols;            // the column where each cell ends
  bool wraps = false;               // runs on into the next row, wrapped by the terminal
  bool known = true;                // false: written over, what it shows is not known
  bool asks = false;                // holds a unit whose width is not certain

  int width() const { return cols.empty() ? 0 : cols.back(); }
  std::size_t CellStart(std::size_t cell) const { return cell == 0 ? 0 : ends[cell - 1]; }
  int ColumnOf(std::size_t cell) const { return cell == 0 ? 0 : cols[cell - 1]; }
  void Add(std::string_view cell, int width);
  // Cells of `size` bytes and `width` columns each, back to back.
  void AddRun(std::string_view cells, std::size_t size, int width);
  void Clear();
};

// What the screen shows of one answer, and the bytes that change it.
//
// The invariant, fish's and ZLE's: for each screen row of the window, the
// view keeps what the row shows (`shown_`), and for each frame it works out
// what the row should show from the layout; it writes nothing for a row
// that already shows it, and paints a row that does not from its first
// differing cell on, clearing what is left after it.  Everything else
// follows from that: typing at the end differs in the new cells alone, an
// edit in the middle from its cell on, a width the terminal reported late
// changes what the rows should show and is one more difference, and a row
// written over by a question to the terminal shows "not known" and is
// painted whole.
//
// Rows are slots, counted from the prompt's first row.  The terminal can go
// back up only to the top of its screen: the lowest slot ever written
// (`lowest_`) is on screen, and so are the rows-1 above it, no more; those
// are the window, and `shown_` holds exactly them.  Slot s shows layout row
// s + shift_: an answer taller than the screen is shown through the window
// around the cursor, redrawn in place rather than scrolled back into the
// history.  Slots below lowest_ are reached only by writing (a line feed, or
// the terminal wrapping what is written), so that an answer that grows past
// the screen's foot scrolls it like any output, each row written once.
//
// Where a row runs on into the next one, the terminal must have wrapped it
// there itself (it then copies the two out as one line, and rewraps them
// together): a row painted from its first column is reached by writing on
// from the end of the row above, rewriting that row's last cell if the
// cursor is elsewhere.  `term_` is where the terminal's cursor is, its
// column the margin (`columns`) where it waits for the next character to
// wrap, or -1 when not known (after a question was written on its row).
class View {
 public:
  View(Layout& layout, std::string_view prompt, const std::string& text, int rows);

  // Shows the text as it is now, with the cursor before `cursor`.  With
  // `whole`, nothing shown is taken as right.
  void Show(std::size_t cursor, std::string& out, bool whole = false);

  // The terminal's current row, at its start, is the prompt's first row
  // now (after the shell had the screen, or after it was cleared): the
  // prompt and the part of the answer around the cursor are drawn there.
  void Restart(std::size_t cursor, std::string& out);

  // After a resize the terminal has rewrapped the rows it shows: the
  // cursor stands where the same text puts it at the new width.
  void Resize(int rows, std::size_t cursor, std::string& out);

  // The row the cursor stands on was written over from its first column
  // (questions to the terminal are asked there): it is painted anew and
  // the cursor put back.
  void WrittenOver(std::size_t cursor, std::string& out);

  // From the cursor to the start of the row below the whole answer.
  std::string WayOut() const;

  // Units seen in the window this frame whose width is not certain and not
  // learned: the questions to ask.  Emptied by the caller.
  std::vector<std::string>& uncertain() { return uncertain_; }

 private:
  int Top() const { return std::max(0, lowest_ - (rows_ - 1)); }
  ScreenRow& ShownAt(int slot) { return shown_[static_cast<std::size_t>(slot - Top())]; }

  // Show, painting no lower than slot `limit`.
  void Frame(std::size_t cursor, std::string& out, bool whole, int limit);
  // What layout row `row` should show (nothing, outside the layout); with
  // `note`, its uncertain units are noted for questions.
  void Build(int row, ScreenRow& into, bool note);
  void Note(std::string_view unit, Certainty certainty);
  // Paints slot `slot` from cell `cell` of `want` on; `have` is what it
  // shows, or null for a slot not written yet; `above` the row above.
  void PaintRow(int slot, const ScreenRow& want, const ScreenRow* have, std::size_t cell, const ScreenRow* above,
                std::string& out);
  // Rewrites the last cell of `above`, the row over `slot`, so that the
  // terminal's cursor waits at its margin; false when it has no cell.
  bool Rejoin(int slot, const ScreenRow& above, std::string& out);
  // Puts the terminal's cursor at the start of `slot`, on from the row above.
  void ReachRowStart(int slot, const ScreenRow* above, std::string& out);
  void ClearBelow(std::string& out) const;
  void EndWrapWait(std::string& out) const;
  void MoveTo(int slot, int col, std::string& out);
  void PlaceCursor(Position target, std::string& out);

  Layout& layout_;
  const std::string& text_;
  std::string_view prompt_;
  int rows_;
  Position term_;                 // the terminal's cursor, its row a slot
  int lowest_ = 0;                // the lowest slot written
  int shift_ = 0;                 // the layout row shown on slot s is s + shift_
  int framed_shift_ = 0;          // shift_ when the last frame was drawn
  std::size_t shown_cursor_ = 0;  // where the cursor was last put
  std::vector<ScreenRow> shown_;  // what slots Top() to lowest_ show
  std::vector<std::string> uncertain_;
};

}  // namespace ccommit
