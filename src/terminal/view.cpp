#include "terminal/view.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ccommit {
namespace {

// At most this many units a frame are noted for questions; the rest wait
// for a later frame.
constexpr std::size_t kMostNoted = 32;

void AppendNumber(std::string& out, int n) {
  char digits[12];
  int i = 0;
  do {
    digits[i++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (i > 0) out += digits[--i];
}

void AppendMove(std::string& out, int n, char direction) {
  if (n <= 0) return;
  out += "\x1b[";
  AppendNumber(out, n);
  out += direction;
}

bool IsZeroWidth(const ScreenRow& row, std::size_t cell) {
  return cell < row.cols.size() && row.cols[cell] == row.ColumnOf(cell);
}

// A cell of no width (a mark on its own) is drawn by the terminal into the
// cell before it: to take it away, or to add it, that cell is drawn again,
// in the same write (libvterm joins a mark to the cell before it only so;
// alone after a full row, it wraps).
std::size_t BackOverZeroWidth(const ScreenRow& have, const ScreenRow& want, std::size_t cell) {
  while (cell > 0 && (IsZeroWidth(have, cell) || IsZeroWidth(want, cell))) --cell;
  return cell;
}

// The first cell where `have` and `want` differ; `want`'s cell count when
// `have` shows more after all of `want`; npos when they are the same.
std::size_t FirstDifference(const ScreenRow& have, const ScreenRow& want) {
  if (!have.known) return 0;
  const std::size_t common = std::min(have.cols.size(), want.cols.size());
  for (std::size_t i = 0; i < common; ++i) {
    const std::size_t start = want.CellStart(i);
    if (have.cols[i] != want.cols[i] || have.ends[i] != want.ends[i] ||
        std::memcmp(have.bytes.data() + start, want.bytes.data() + start, want.ends[i] - start) != 0) {
      return BackOverZeroWidth(have, want, i);
    }
  }
  if (have.cols.size() == want.cols.size()) return std::string::npos;
  return BackOverZeroWidth(have, want, common);
}

}  // namespace

void ScreenRow::Add(std::string_view cell, int width) {
  bytes.append(cell);
  ends.push_back(static_cast<std::uint32_t>(bytes.size()));
  cols.push_back(this->width() + width);
}

void ScreenRow::AddRun(std::string_view cells, std::size_t size, int width) {
  const std::size_t count = cells.size() / size;
  const std::size_t first = ends.size();
  const auto end = static_cast<std::uint32_t>(bytes.size());
  const int col = this->width();
  ends.resize(first + count);
  cols.resize(first + count);
  for (std::size_t i = 0; i < count; ++i) {
    ends[first + i] = end + static_cast<std::uint32_t>((i + 1) * size);
    cols[first + i] = col + static_cast<int>(i + 1) * width;
  }
  bytes.append(cells);
}

void ScreenRow::Clear() {
  bytes.clear();
  ends.clear();
  cols.clear();
  wraps = false;
  known = true;
  asks = false;
}

View::View(Layout& layout, std::string_view prompt, const std::string& text, int rows)
    : layout_(layout), text_(text), prompt_(prompt), rows_(rows) {
  term_ = layout_.prompt_end();
  lowest_ = term_.row;
  // The caller has written the prompt: its rows show it.
  const int window = lowest_ - Top() + 1;
  shown_.resize(static_cast<std::size_t>(window));
  for (int slot = Top(); slot <= lowest_; ++slot) Build(slot, ShownAt(slot), false);
  uncertain_.clear();
}

void View::Note(std::string_view unit, Certainty certainty) {
  if (uncertain_.size() >= kMostNoted) return;
  if (layout_.learned().Learned(unit, certainty)) return;
  for (const std::string& noted : uncertain_) {
    if (noted == unit || (certainty == Certainty::kAmbiguous && CertaintyOf(noted) == certainty)) return;
  }
  uncertain_.emplace_back(unit);
}

void View::Build(int row, ScreenRow& into, bool note) {
  into.Clear();
  if (row < 0 || row > layout_.last_row()) return;
  const int columns = layout_.columns();
  if (row <= layout_.prompt_row()) {
    // The prompt is short: walked from its start, its cells on this row kept.
    const std::size_t from = layout_.PromptRowStart(row);
    const std::size_t to = layout_.PromptRowEnd(row);
    for (std::size_t at = 0; at < to;) {
      const std::size_t next = UnitEnd(prompt_, at);
      ForEachCell(prompt_, at, next, columns, layout_.learned(), false, [&](const Cell& cell) {
        if (cell.begin >= from && cell.begin < to)
          into.Add(prompt_.substr(cell.begin, cell.end - cell.begin), cell.width);
      });
      at = next;
    }
  }
  // Holds a unit whose width is still to be reported: where the row ends on
  // the terminal is not known, and the row below is reached by the editor,
  // not by the terminal wrapping.
  bool unsure = false;
  if (row >= layout_.prompt_row()) {
    const std::string_view text(text_);
    const std::size_t from = layout_.RowStart(row);
    const std::size_t to = layout_.RowEnd(row);
    for (std::size_t at = layout_.UnitStart(row); at < to;) {
      if (at >= from) {
        // Runs of plain units, each a cell of its own that is never asked
        // about, at once.
        std::size_t run = at;
        while (run < to && IsPlainAscii(text, run)) ++run;
        if (run > at) {
          into.AddRun(text.substr(at, run - at), 1, 1);
          at = run;
          continue;
        }
        while (columns > 1 && run + 3 <= to && IsPlainWide(text, run)) run += 3;
        if (run > at) {
          into.AddRun(text.substr(at, run - at), 3, 2);
          at = run;
          continue;
        }
      }
      const std::size_t next = UnitEnd(text, at);
      if (next > at + 1 || !IsPlainAscii(text, at)) {
        const std::string_view unit = text.substr(at, next - at);
        const Certainty certainty = CertaintyOf(unit);
        if (certainty != Certainty::kCertain) {
          into.asks = true;
          if (note) Note(unit, certainty);
        }
      }
      ForEachCell(text, at, next, columns, layout_.learned(), true, [&](const Cell& cell) {
        if (cell.begin < from || cell.begin >= to) return;
        into.Add(text.substr(cell.begin, cell.end - cell.begin), cell.width);
        unsure = unsure || cell.unsure;
      });
      at = next;
    }
  }
  into.wraps = row < layout_.last_row() && !layout_.EndsLine(row) && !unsure;
  if (into.wraps && into.width() < columns && row + 1 > layout_.prompt_row()) {
    // A block that did not fit starts the next row: the row is filled to
    // the margin here, so that the terminal wraps before the block, never
    // inside it, whatever width it gives it.
    const std::size_t start = layout_.RowStart(row + 1);
    if (start < text_.size() && layout_.UnitStart(row + 1) == start) {
      const std::size_t end = UnitEnd(text_, start);
      bool block = false;
      ForEachCell(text_, start, end, columns, layout_.learned(), true, [&](const Cell& cell) { block = cell.block; });
      if (block) into.Add(std::string(static_cast<std::size_t>(columns - into.width()), ' '), columns - into.width());
    }
  }
}

// At the margin of a row one cell fills, a carriage return moves nothing,
// nor does a line feed on the screen's last row, and some terminals
// (libvterm) keep waiting to wrap then: the next character would go to the
// row below.  A step down and back (or up and back) ends the wait, where
// there is a row to step to.
void View::EndWrapWait(std::string& out) const {
  if (term_.col < layout_.columns() || layout_.columns() > 2) return;
  if (term_.row < lowest_) {
    out += "\x1b[B\x1b[A";
  } else if (term_.row > Top()) {
    out += "\x1b[A\x1b[B";
  }
}

void View::MoveTo(int slot, int col, std::string& out) {
  if (term_.row == slot && term_.col == col) return;
  out += '\r';
  if (term_.row == slot) EndWrapWait(out);
  AppendMove(out, term_.row - slot, 'A');
  AppendMove(out, slot - term_.row, 'B');
  AppendMove(out, col, 'C');
  term_ = {slot, col};
}

// Clears from the cursor down.  From the start of the screen's top row that
// would clear the whole screen, which some terminals (tmux) first copy into
// their history: there the row is cleared alone, then the rows below it.
void View::ClearBelow(std::string& out) const {
  if (term_.col != 0 || term_.row != Top()) {
    out += "\x1b[J";
    return;
  }
  out += "\x1b[K";
  if (term_.row < lowest_) out += "\x1b[B\x1b[J\x1b[A";
}

// Clearing a row from its first column tells the terminal that the row
// above no longer runs on into it (tmux then copies them out as two lines,
// and rewraps them apart).  Writing the last cell of the row above once
// more puts the cursor where the terminal wraps into this row by itself,
// as the first time.
bool View::Rejoin(int slot, const ScreenRow& above, std::string& out) {
  std::size_t last = above.cols.size();
  while (last > 0 && above.cols[last - 1] == above.ColumnOf(last - 1)) --last;  // zero-width cells
  if (last == 0) return false;
  MoveTo(slot - 1, above.ColumnOf(last - 1), out);
  out.append(above.bytes, above.CellStart(last - 1), std::string::npos);
  term_ = {slot - 1, above.width()};
  return true;
}

void View::ReachRowStart(int slot, const ScreenRow* above, std::string& out) {
  if (term_.row == slot && term_.col == 0) return;
  if (above && above->wraps) {
    // Writing goes on into this row from the end of the one above.
    if (term_.row == slot - 1 && term_.col == above->width()) return;
    if (Rejoin(slot, *above, out)) return;
  }
  if (slot > lowest_) {
    // Not written yet: a line feed from the row above makes it.
    if (term_.row != slot - 1) MoveTo(slot - 1, 0, out);
    EndWrapWait(out);
    out += "\r\n";
    term_ = {slot, 0};
    lowest_ = slot;
    return;
  }
  MoveTo(slot, 0, out);
}

// A row that showed more than it should is cleared from its first column
// and drawn whole: a row cleared from its middle keeps blank cells that
// terminals (tmux) copy out as trailing spaces.
void View::PaintRow(int slot, const ScreenRow& want, const ScreenRow* have, std::size_t cell, const ScreenRow* above,
                    std::string& out) {
  if (have && (!have->known || have->width() > want.width())) {
    MoveTo(slot, 0, out);
    out += "\x1b[K";
    if (above && above->wraps) Rejoin(slot, *above, out);
    cell = 0;
  } else if (cell == 0) {
    ReachRowStart(slot, above, out);
  } else {
    MoveTo(slot, want.ColumnOf(cell), out);
  }
  out.append(want.bytes, want.CellStart(cell), std::string::npos);
  term_ = {slot, want.width()};
  lowest_ = std::max(lowest_, slot);
}

void View::Show(std::size_t cursor, std::string& out, bool whole) {
  Frame(cursor, out, whole, std::numeric_limits<int>::max());
}

void View::Frame(std::size_t cursor, std::string& out, bool whole, int limit) {
  uncertain_.clear();
  const Position target = layout_.At(cursor);
  const int top = Top();
  // Drawn from below the prompt (after Ctrl-L or Ctrl-Z), and the answer
  // has shrunk: the rows above come back as far as the window has room.
  if (shift_ > 0) shift_ = std::min(shift_, std::max(0, layout_.last_row() - (top + rows_ - 1)));
  if (target.row - shift_ < top) {
    shift_ = target.row - top;
  } else if (target.row - shift_ > lowest_ && shift_ < 0) {
    shift_ = std::min(0, target.row - lowest_);
  }
  if (whole) {
    for (ScreenRow& row : shown_) {
      row.Clear();
      row.known = false;
    }
  }
  const int slot = target.row - shift_;
  const int last_content = layout_.last_row() - shift_;
  const int bottom = std::max(lowest_, std::min({last_content, slot + rows_ - 1, limit}));
  const int old_lowest = lowest_;
  // The layout rows before the one above the first that changed show what
  // the last frame found for them, when drawn on the same slots: a row that
  // shows that, and asks about nothing, is taken as it is.
  const int changed = layout_.TakeChanged();
  const int kept_below = shift_ == framed_shift_ ? changed - 1 : 0;
  // The window after this frame: slots bottom-rows+1 to bottom.
  const int new_top = std::max(0, bottom - (rows_ - 1));
  const int window = bottom - new_top + 1;
  std::vector<ScreenRow> next(static_cast<std::size_t>(window));
  ScreenRow scrolled[2];  // rows that scroll away, this one and the one above it
  const ScreenRow* above = nullptr;
  bool had_above_wraps = false;  // what the row above showed ran on into this one
  bool had_above = false;
  for (int s = top; s <= bottom; ++s) {
    ScreenRow* have = s <= old_lowest ? &shown_[static_cast<std::size_t>(s - top)] : nullptr;
    ScreenRow& want = s >= new_top ? next[static_cast<std::size_t>(s - new_top)] : scrolled[s % 2];
    const bool had_wraps = have && have->wraps;
    // The row above runs on into this one now, where it did not (a line
    // feed taken out, a width reported, the row written over): the
    // terminal must wrap into it itself, so it is written from its first
    // cell.
    const bool rejoined = had_above && above->wraps && !had_above_wraps;
    const bool kept =
        !whole && !rejoined && have && have->known && !have->asks && s + shift_ < kept_below && s <= last_content;
    if (kept) {
      std::swap(want, *have);
      have = nullptr;
    } else {
      // Only what stays on screen is asked about: rows that scroll away
      // into the history could not be drawn again anyway.
      Build(s + shift_, want, s >= new_top);
    }
    if (kept) {
      // Shows what it should already.
    } else if (s > last_content) {
      // Below the answer's end: whatever shows there is cleared at once.
      if (have && !(have->known && have->cols.empty())) {
        ReachRowStart(s, above, out);
        ClearBelow(out);
        break;
      }
    } else {
      std::size_t cell = have ? FirstDifference(*have, want) : 0;
      if (rejoined) cell = 0;
      if (cell != std::string::npos) PaintRow(s, want, have, cell, above, out);
    }
    above = &want;
    had_above = s <= old_lowest;
    had_above_wraps = had_wraps;
  }
  framed_shift_ = shift_;
  lowest_ = std::max(lowest_, bottom);
  shown_ = std::move(next);
  PlaceCursor(target, out);
  shown_cursor_ = cursor;
}

void View::PlaceCursor(Position target, std::string& out) {
  const int slot = target.row - shift_;
  if (target.col >= layout_.columns()) {
    // Waiting at the margin: only writing the cell before it gets there.
    if (term_.row == slot && term_.col == target.col) return;
    const ScreenRow& row = ShownAt(slot);
    if (Rejoin(slot + 1, row, out)) return;
    target.col = layout_.columns() - 1;
  }
  MoveTo(slot, target.col, out);
}

void View::Restart(std::size_t cursor, std::string& out) {
  const Position target = layout_.At(cursor);
  shift_ = std::max(0, target.row - (rows_ - 1));
  lowest_ = 0;
  term_ = {0, 0};
  shown_.assign(1, ScreenRow());
  shown_[0].known = false;
  out += '\r';
  // Down to the cursor's row at least, and the rows below it that fit.
  Frame(cursor, out, false, std::max(target.row - shift_, rows_ - 1));
}

void View::Resize(int rows, std::size_t cursor, std::string& out) {
  rows_ = rows;
  shift_ = 0;
  const Position at = layout_.At(std::min(shown_cursor_, text_.size()));
  term_ = {at.row, at.col >= layout_.columns() ? -1 : at.col};
  // The terminal keeps the cursor on screen: the rows below it that do not
  // fit under it are not shown.
  lowest_ = std::min(std::max(layout_.last_row(), term_.row), term_.row + rows_ - 1);
  const int window = lowest_ - Top() + 1;
  shown_.assign(static_cast<std::size_t>(window), ScreenRow());
  for (ScreenRow& row : shown_) row.known = false;
  Show(cursor, out, true);
}

void View::WrittenOver(std::size_t cursor, std::string& out) {
  ScreenRow& row = ShownAt(term_.row);
  row.Clear();
  row.known = false;
  term_.col = -1;
  Show(cursor, out);
}

std::string View::WayOut() const {
  std::string out = "\r";
  const int last = std::min(lowest_, layout_.last_row() - shift_);
  AppendMove(out, last - term_.row, 'B');
  out += "\r\n";
  return out;
}

}  // namespace ccommit
