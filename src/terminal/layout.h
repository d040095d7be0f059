// How the line editor lays a prompt and its answer out in rows of a given
// width, cell by cell as the terminal places them.  A function of the
// text, the width and the widths the terminal reported (given, never read
// from anywhere else), kept apart from the drawing so that it can be
// checked on its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal/probe.h"
#include "unicode/unicode.h"

namespace ccommit {

// Where the terminal puts the next character.  `col == columns` is the
// margin: the cursor waits there and the next character wraps first.
struct Position {
  int row = 0;
  int col = 0;
  // The columns the units on this row whose width is still to be reported
  // may take beyond the table's: the row holds no more than it can with
  // each of them at its widest, so that the terminal never wraps it
  // wherever it draws them.
  int slack = 0;
};

// One cell of a unit as the terminal draws it: text[begin, end), `width`
// columns.  `fit` is the columns it needs free before the margin to stay
// on its row (its width, or more for a unit whose width is not known
// yet); a `block` the editor never lets the terminal wrap: where it does
// not fit, the editor fills the row to the margin itself, and the block
// starts the next row.
struct Cell {
  std::size_t begin = 0;
  std::size_t end = 0;
  int width = 0;
  int fit = 0;
  bool block = false;
  bool unsure = false;  // its width is still to be reported
};

// Calls `cell(Cell)` for each cell of the unit text[at, next) as the
// terminal draws it.  Most units are one cell; where the table has a unit
// in several (👍🏽 as 👍 and 🏽), a terminal may wrap between them.  A unit
// whose width the terminal said differs from the table's is one block of
// that width instead.  With `unsure`, a unit the terminal is still to be
// asked about is one block too, drawn as the table has it, that needs room
// on its row for the widest the terminal may draw it: until its report
// comes, the terminal and the editor could otherwise wrap it, or what
// follows it, differently, and the editor would lose the row its cursor is
// on.  A cell wider than the whole
// row (a wide character in a window of one column) fits nowhere:
// terminals draw it differently or not at all (libvterm crashes on it), so
// it is never written; it stays in the answer, and takes no columns.
template <class Each>
inline void ForEachCell(std::string_view text, std::size_t at, std::size_t next, int columns,
                        const LearnedWidths& learned, bool unsure, Each&& cell) {
  if (next == at + 1 && IsPlainAscii(text, at)) {
    cell(Cell{at, next, 1, 1, false});
    return;
  }
  const std::string_view unit = text.substr(at, next - at);
  const int width = learned.WidthOf(unit);
  const int table = UnitWidth(unit);
  // In one column, never a unit the table has wider, whatever was reported:
  // a terminal that draws it wide there may not survive it.
  if (width >= 0 && width <= columns && width != table && (columns > 1 || table <= 1)) {
    cell(Cell{at, next, width, width, true});
    return;
  }
  if (unsure && table <= columns && learned.Unsure(unit, columns)) {
    cell(Cell{at, next, table, std::max(table, WidestDrawing(unit)), true, true});
    return;
  }
  for (std::size_t end = 0; end < unit.size();) {
    int cell_width = 0;
    const std::size_t start = end;
    end = NextCell(unit, end, cell_width);
    if (cell_width <= columns) cell(Cell{at + start, at + end, cell_width, cell_width, false});
  }
}

// The prompt and the answer as rows on the terminal: where each row starts.
// Rows count from the prompt's first; the answer starts on the prompt's
// last row, after it.
class Layout {
 public:
  // `columns` is at least 1.
  Layout(std::string_view prompt, const std::string& text, int columns, const LearnedWidths& learned);

  int columns() const { return columns_; }
  const LearnedWidths& learned() const { return *learned_; }
  Position prompt_end() const { return prompt_end_; }
  int prompt_row() const { return prompt_end_.row; }
  int last_row() const { return prompt_end_.row + static_cast<int>(rows_.size()) - 1; }
  std::size_t PromptRowStart(int row) const { return prompt_rows_[static_cast<std::size_t>(row)]; }
  // Where the prompt's part of `row` ends.
  std::size_t PromptRowEnd(int row) const;
  // Where the unit holding the first cell of `row` (an answer's row) starts:
  // before RowStart(row) when a unit of several cells wraps inside itself.
  std::size_t UnitStart(int row) const {
    return row <= prompt_row() ? 0 : units_[static_cast<std::size_t>(row - prompt_row())];
  }
  std::size_t RowStart(int row) const {
    return row <= prompt_row() ? 0 : rows_[static_cast<std::size_t>(row - prompt_row())];
  }
  // Where the text shown on `row` ends, its closing line feed not included.
  std::size_t RowEnd(int row) const;
  // True when `row` ends with a line feed (or is the last).
  bool EndsLine(int row) const;

  // Lays the text out anew from `from` on, the text before it unchanged;
  // returns the first row that may show something else.
  int Reflow(std::size_t from);
  // The first row that may show something else since the last call (or
  // since the layout was made), and from now on none: what a drawing of the
  // rows above it made still holds.
  int TakeChanged() { return std::exchange(changed_from_, kUnchanged); }

  // Where the unit at `offset` is shown (the cursor before it), or at the
  // end where the next character goes, which may be the margin.
  Position At(std::size_t offset) const;
  // Where the terminal puts the next character once the text before
  // `offset` is written: at the margin when that text fills its row.
  Position After(std::size_t offset) const;

 private:
  // Moves `pos` over the unit text[at, next) (not a line feed) as the
  // terminal places it, cell by cell: a cell that does not fit before the
  // margin (a double-width one in the last column too) goes to the start
  // of the next row, whose offset `rows` gets when given, and `units` the
  // start of the unit it is in.  Cells that start before `from` are on a
  // row already placed and are passed over: a unit of several cells can
  // begin one row and end the next.
  // The prompt's units (`unsure` false) are placed as the caller wrote them.
  void PlaceUnit(std::string_view text, std::size_t at, std::size_t next, bool unsure, Position& pos,
                 std::vector<std::size_t>* rows = nullptr, std::vector<std::size_t>* units = nullptr,
                 std::size_t from = 0) const;
  // Places the run of plain units (IsPlainAscii, or IsPlainWide in a row
  // they fit in) from `at` up to `end`, as PlaceUnit does one by one;
  // returns where the run ends, `at` when none starts there.
  std::size_t PlaceRun(std::string_view text, std::size_t at, std::size_t end, Position& pos,
                       std::vector<std::size_t>* rows = nullptr, std::vector<std::size_t>* units = nullptr) const;
  Position PositionFromRow(std::size_t row, std::size_t offset) const;
  // The offset where the answer's row after `row` starts, when there is one.
  std::size_t NextRowStart(int row) const { return rows_[static_cast<std::size_t>(row - prompt_row()) + 1]; }

  std::string_view prompt_;
  const std::string* text_;
  int columns_;
  const LearnedWidths* learned_;
  static constexpr int kUnchanged = std::numeric_limits<int>::max();

  Position prompt_end_;
  int changed_from_ = 0;
  std::vector<std::size_t> prompt_rows_;  // prompt offsets where its rows start
  std::vector<std::size_t> rows_;         // text offsets where the answer's rows start
  std::vector<std::size_t> units_;        // where the unit holding each row's first cell starts
};

}  // namespace ccommit
