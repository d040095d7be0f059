// How the line editor lays a prompt and its answer out in rows of a given
// width, cell by cell as the terminal places them.  Pure arithmetic on the
// text, kept apart from the drawing so that it can be checked on its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/terminal.h"
#include "terminal/widths.h"

namespace ccommit {

// Where the terminal puts the next character.  `col == columns` is the
// margin: the cursor waits there and the next character wraps first.
struct Position {
  int row = 0;
  int col = 0;
};

// The end of the unit at `at`.  A printable ASCII character followed by
// another ASCII byte is a unit of its own: the common case, at once.
inline bool IsPlainAscii(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  return byte >= 0x20 && byte < 0x7F && (at + 1 == text.size() || static_cast<unsigned char>(text[at + 1]) < 0x80);
}

inline std::size_t UnitEnd(std::string_view text, std::size_t at) {
  return IsPlainAscii(text, at) ? at + 1 : NextUnit(text, at);
}

// Calls `cell(begin, end, width, block)` for each cell of the unit
// text[at, next) as the terminal draws it.  Most units are one cell; where
// the table has a unit in several (👍🏽 as 👍 and 🏽), a terminal may wrap
// between them.  A unit whose width the terminal said differs from the
// table's is one block of that width instead, which the editor never lets
// the terminal wrap: where it does not fit, the editor fills the row to the
// margin itself, and the block starts the next row.
template <class Cell>
inline void ForEachCell(std::string_view text, std::size_t at, std::size_t next, int columns, Cell&& cell) {
  if (next == at + 1 && IsPlainAscii(text, at)) {
    cell(at, next, 1, false);
    return;
  }
  const std::string_view unit = text.substr(at, next - at);
  const int learned = LearnedWidth(unit);
  if (learned >= 0 && learned <= columns && learned != UnitWidth(unit)) {
    cell(at, next, learned, true);
    return;
  }
  for (std::size_t end = 0; end < unit.size();) {
    int width = 0;
    const std::size_t start = end;
    end = NextCell(unit, end, width);
    cell(at + start, at + end, width, false);
  }
}

// Moves `pos` over the unit text[at, next) (not a line feed) as the
// terminal places it, cell by cell: a cell that does not fit before the
// margin (a double-width one in the last column too) goes to the start of
// the next row, whose offset `rows` gets when given, and `units` the start
// of the unit it is in.  Cells that start before `from` are on a row
// already placed and are passed over: a unit of several cells can begin
// one row and end the next.
inline void PlaceUnit(std::string_view text, std::size_t at, std::size_t next, int columns, Position& pos,
                      std::vector<std::size_t>* rows = nullptr, std::vector<std::size_t>* units = nullptr,
                      std::size_t from = 0) {
  ForEachCell(text, at, next, columns, [&](std::size_t begin, std::size_t, int width, bool) {
    if (begin < from) return;
    if (width > 0 && pos.col + width > columns) {
      pos = {pos.row + 1, 0};
      if (rows) rows->push_back(begin);
      if (units) units->push_back(at);
    }
    pos.col += width;
  });
}

// The prompt and the answer as rows on the terminal: where each row starts.
// Rows count from the prompt's first; the answer starts on the prompt's
// last row, after it.
class Layout {
 public:
  Layout(std::string_view prompt, const std::string& text, int columns)
      : prompt_(prompt), text_(&text), columns_(columns) {
    prompt_rows_.push_back(0);
    for (std::size_t at = 0; at < prompt_.size();) {
      const std::size_t next = NextUnit(prompt_, at);
      PlaceUnit(prompt_, at, next, columns_, prompt_end_, &prompt_rows_);
      at = next;
    }
    Reflow(0);
  }

  int columns() const { return columns_; }
  Position prompt_end() const { return prompt_end_; }
  int prompt_row() const { return prompt_end_.row; }
  int last_row() const { return prompt_end_.row + static_cast<int>(rows_.size()) - 1; }
  std::size_t PromptRowStart(int row) const { return prompt_rows_[static_cast<std::size_t>(row)]; }
  // Where the prompt's part of `row` ends.
  std::size_t PromptRowEnd(int row) const {
    return row + 1 < static_cast<int>(prompt_rows_.size()) ? prompt_rows_[static_cast<std::size_t>(row) + 1]
                                                           : prompt_.size();
  }
  // Where the unit holding the first cell of `row` (an answer's row) starts:
  // before RowStart(row) when a unit of several cells wraps inside itself.
  std::size_t UnitStart(int row) const {
    return row <= prompt_row() ? 0 : units_[static_cast<std::size_t>(row - prompt_row())];
  }
  std::size_t RowStart(int row) const {
    return row <= prompt_row() ? 0 : rows_[static_cast<std::size_t>(row - prompt_row())];
  }
  // Where the text shown on `row` ends, its closing line feed not included.
  std::size_t RowEnd(int row) const {
    if (row >= last_row()) return text_->size();
    if (row < prompt_row()) return 0;
    const std::size_t end = rows_[static_cast<std::size_t>(row - prompt_row()) + 1];
    return end > 0 && (*text_)[end - 1] == '\n' ? end - 1 : end;
  }

  Position PromptAt(std::size_t offset) const {
    Position pos;
    for (std::size_t at = 0; at < offset;) {
      const std::size_t next = NextUnit(prompt_, at);
      PlaceUnit(prompt_, at, next, columns_, pos);
      at = next;
    }
    return pos;
  }

  // True when `row` ends with a line feed (or is the last).
  bool EndsLine(int row) const {
    if (row >= last_row()) return true;
    if (row < prompt_row()) return false;
    const std::size_t end = rows_[static_cast<std::size_t>(row - prompt_row()) + 1];
    return end > 0 && (*text_)[end - 1] == '\n';
  }

  // Lays the text out anew from `from` on, the text before it unchanged;
  // returns the first row that may show something else.
  int Reflow(std::size_t from) {
    // The last row to start before `from` keeps its start; a wider unit at
    // the start of the next one may have made it end earlier.
    std::size_t row = static_cast<std::size_t>(std::lower_bound(rows_.begin(), rows_.end(), from) - rows_.begin());
    row = row > 0 ? row - 1 : 0;
    if (rows_.empty()) {
      rows_.push_back(0);
      units_.push_back(0);
    }
    rows_.resize(row + 1);
    units_.resize(row + 1);
    const std::string_view text(*text_);
    Position pos{0, row == 0 ? prompt_end_.col : 0};
    const std::size_t from_cell = rows_[row];
    for (std::size_t at = units_[row]; at < text.size();) {
      const std::size_t next = UnitEnd(text, at);
      if (text[at] == '\n') {
        pos = {pos.row + 1, 0};
        rows_.push_back(next);
        units_.push_back(next);
      } else {
        PlaceUnit(text, at, next, columns_, pos, &rows_, &units_, from_cell);
      }
      at = next;
    }
    return prompt_row() + static_cast<int>(row);
  }

  // Where the unit at `offset` is shown (the cursor before it), or at the
  // end where the next character goes, which may be the margin.
  Position At(std::size_t offset) const {
    const std::size_t row =
        static_cast<std::size_t>(std::upper_bound(rows_.begin(), rows_.end(), offset) - rows_.begin()) - 1;
    return PositionFromRow(row, offset);
  }

  // Where the terminal puts the next character once the text before
  // `offset` is written: at the margin when that text fills its row.
  Position After(std::size_t offset) const {
    if (offset == 0) return prompt_end_;
    const auto row = std::upper_bound(rows_.begin(), rows_.end(), offset - 1) - rows_.begin() - 1;
    return PositionFromRow(static_cast<std::size_t>(row), offset);
  }

 private:
  Position PositionFromRow(std::size_t row, std::size_t offset) const {
    const std::string_view text(*text_);
    Position pos{prompt_row() + static_cast<int>(row), row == 0 ? prompt_end_.col : 0};
    for (std::size_t at = units_[row]; at < offset;) {
      const std::size_t next = std::min(UnitEnd(text, at), offset);
      if (text[at] == '\n') {
        pos = {pos.row + 1, 0};
      } else {
        PlaceUnit(text, at, next, columns_, pos, nullptr, nullptr, rows_[row]);
      }
      at = next;
    }
    return pos;
  }

  std::string_view prompt_;
  const std::string* text_;
  int columns_;
  Position prompt_end_;
  std::vector<std::size_t> prompt_rows_;  // prompt offsets where its rows start
  std::vector<std::size_t> rows_;         // text offsets where the answer's rows start
  std::vector<std::size_t> units_;        // where the unit holding each row's first cell starts
};

}  // namespace ccommit
