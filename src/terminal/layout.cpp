/*
 * Lays the prompt and then the answer out row by row, keeping in rows_ the text offset each answer
 * row starts at and in units_ the start of the unit holding that row's first cell. PlaceUnit moves
 * a Position cell by cell through ForEachCell and PlaceRun takes runs of plain ASCII and plain
 * wide characters in bulk, both pushing a new entry whenever something wraps. Reflow rebuilds
 * these tables from a kept row after an edit, and At and After replay a single row from its stored
 * start to turn an offset into a row and column.
 */
#include "terminal/layout.h"

#include <algorithm>

namespace ccommit {

Layout::Layout(std::string_view prompt, const std::string& text, int columns, const LearnedWidths& learned)
    : prompt_(prompt), text_(&text), columns_(std::max(columns, 1)), learned_(&learned) {
  // The prompt's first row starts at offset 0; each wrap pushes the next start, and prompt_end_
  // ends up where the answer begins.
  prompt_rows_.push_back(0);
  for (std::size_t at = 0; at < prompt_.size();) {
    const std::size_t next = NextUnit(prompt_, at);
    PlaceUnit(prompt_, at, next, false, prompt_end_, &prompt_rows_);
    at = next;
  }
  Reflow(0);
}

void Layout::PlaceUnit(std::string_view text, std::size_t at, std::size_t next, bool unsure, Position& pos,
                       std::vector<std::size_t>* rows, std::vector<std::size_t>* units, std::size_t from) const {
  ForEachCell(text, at, next, columns_, *learned_, unsure, [&](const Cell& cell) {
    if (cell.begin < from) return;
    // A cell whose fit is 0 never wraps; slack counts toward the room, so a row with an unsure
    // unit wraps early enough for that unit's widest drawing.
    if (cell.fit > 0 && pos.col + pos.slack + cell.fit > columns_) {
      pos = {pos.row + 1, 0};
      if (rows) rows->push_back(cell.begin);
      if (units) units->push_back(at);
    }
    pos.col += cell.width;
    pos.slack += cell.fit - cell.width;
  });
}

std::size_t Layout::PlaceRun(std::string_view text, std::size_t at, std::size_t end, Position& pos,
                             std::vector<std::size_t>* rows, std::vector<std::size_t>* units) const {
  const auto next_row = [&] {
    pos = {pos.row + 1, 0};
    if (rows) rows->push_back(at);
    if (units) units->push_back(at);
  };
  // Each a cell of one column, as many at once as the row has room for.
  while (at < end && IsPlainAscii(text, at)) {
    if (pos.col + pos.slack >= columns_) next_row();
    // Room is what is left before the margin: with 10 columns, col 7 and slack 0, at most 3 bytes
    // go on this row before the loop wraps.
    const std::size_t room = static_cast<std::size_t>(columns_ - pos.col - pos.slack);
    const std::size_t stop = std::min(end, at + room);
    const std::size_t from = at;
    while (at < stop && IsPlainAscii(text, at)) ++at;
    pos.col += static_cast<int>(at - from);
  }
  // A window of one column shows none of them.
  if (columns_ < 2) return at;
  // Each plain wide unit is 3 bytes and takes 2 columns; one that would end past the margin wraps
  // whole.
  while (at + 3 <= end && IsPlainWide(text, at)) {
    if (pos.col + pos.slack + 2 > columns_) next_row();
    pos.col += 2;
    at += 3;
  }
  return at;
}

std::size_t Layout::PromptRowEnd(int row) const {
  return row + 1 < static_cast<int>(prompt_rows_.size()) ? prompt_rows_[static_cast<std::size_t>(row) + 1]
                                                         : prompt_.size();
}

std::size_t Layout::RowEnd(int row) const {
  if (row >= last_row()) return text_->size();
  if (row < prompt_row()) return 0;
  const std::size_t end = NextRowStart(row);
  // The line feed belongs to the row it ends, so the shown text stops one byte before it.
  return EndsLine(row) ? end - 1 : end;
}

bool Layout::EndsLine(int row) const {
  if (row >= last_row()) return true;
  if (row < prompt_row()) return false;
  const std::size_t end = NextRowStart(row);
  return end > 0 && (*text_)[end - 1] == '\n';
}

int Layout::Reflow(std::size_t from) {
  // The row before the last to start before `from` keeps its start: the
  // edit may change the unit that starts the row after it (a mark or a
  // skin tone joins it, and it fits before the margin now, or no longer).
  std::size_t row = static_cast<std::size_t>(std::lower_bound(rows_.begin(), rows_.end(), from) - rows_.begin());
  // With rows_ {0, 10, 20, 30} and `from` 25, lower_bound gives 3 and the layout restarts at row 1
  // (offset 10); any `from` up to 10 restarts at row 0.
  row = row > 1 ? row - 2 : 0;
  if (rows_.empty()) {
    rows_.push_back(0);
    units_.push_back(0);
  }
  rows_.resize(row + 1);
  units_.resize(row + 1);
  const std::string_view text(*text_);
  Position pos{0, row == 0 ? prompt_end_.col : 0};
  const std::size_t from_cell = rows_[row];
  // Starting at the unit's start rather than the row's lets a unit that began on the previous row
  // be measured again, while PlaceUnit skips its cells before from_cell.
  for (std::size_t at = units_[row]; at < text.size();) {
    if (at >= from_cell) {
      const std::size_t run = PlaceRun(text, at, text.size(), pos, &rows_, &units_);
      if (run > at) {
        at = run;
        continue;
      }
    }
    const std::size_t next = UnitEnd(text, at);
    if (text[at] == '\n') {
      pos = {pos.row + 1, 0};
      rows_.push_back(next);
      units_.push_back(next);
    } else {
      PlaceUnit(text, at, next, true, pos, &rows_, &units_, from_cell);
    }
    at = next;
  }
  const int first = prompt_row() + static_cast<int>(row);
  changed_from_ = std::min(changed_from_, first);
  return first;
}

Position Layout::At(std::size_t offset) const {
  const std::size_t row =
      static_cast<std::size_t>(std::upper_bound(rows_.begin(), rows_.end(), offset) - rows_.begin()) - 1;
  return PositionFromRow(row, offset);
}

Position Layout::After(std::size_t offset) const {
  if (offset == 0) return prompt_end_;
  // Looking up offset - 1 finds the row of the byte before `offset`, so a row filled to the margin
  // gives its margin rather than the start of the next row.
  const auto row = std::upper_bound(rows_.begin(), rows_.end(), offset - 1) - rows_.begin() - 1;
  return PositionFromRow(static_cast<std::size_t>(row), offset);
}

Position Layout::PositionFromRow(std::size_t row, std::size_t offset) const {
  const std::string_view text(*text_);
  Position pos{prompt_row() + static_cast<int>(row), row == 0 ? prompt_end_.col : 0};
  for (std::size_t at = units_[row]; at < offset;) {
    if (at >= rows_[row]) {
      const std::size_t run = PlaceRun(text, at, offset, pos);
      if (run > at) {
        at = run;
        continue;
      }
    }
    // The unit is cut at `offset`, so only the cells before it move the position.
    const std::size_t next = std::min(UnitEnd(text, at), offset);
    if (text[at] == '\n') {
      pos = {pos.row + 1, 0};
    } else {
      PlaceUnit(text, at, next, true, pos, nullptr, nullptr, rows_[row]);
    }
    at = next;
  }
  return pos;
}

}  // namespace ccommit
