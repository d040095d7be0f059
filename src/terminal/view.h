// What the screen shows of one answer, and the bytes that change it: the
// editor's drawing, apart from its editing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "terminal/layout.h"
#include "terminal/terminal.h"

namespace ccommit::terminal {

inline constexpr std::size_t kNoOffset = std::string::npos;

inline void AppendNumber(std::string& out, int n) {
  char digits[12];
  int i = 0;
  do {
    digits[i++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (i > 0) out += digits[--i];
}

inline void AppendMove(std::string& out, int n, char direction) {
  if (n <= 0) return;
  out += "\x1b[";
  AppendNumber(out, n);
  out += direction;
}

// `text` with each line feed as CR LF: whatever the output settings, a line
// break starts a row.
inline void AppendText(std::string& out, std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    out.append(text.substr(at, end - at));
    if (end < text.size()) out += "\r\n";
    at = end + 1;
  }
}

// What the screen shows of one answer, and the bytes that change it.
//
// The rows written since the prompt are slots, counted from the prompt's
// first row.  The terminal can go back up only to the top of its screen:
// the lowest slot ever written is on screen, and so are the rows-1 above
// it, no more.  Slot s shows layout row s + shift_: an answer taller than
// the screen is shown through a window of it around the cursor, redrawn
// in place rather than scrolled back into the history.
class View {
 public:
  View(Layout& layout, std::string_view prompt, const std::string& text, int rows)
      : layout_(layout), text_(text), prompt_(prompt), rows_(rows) {
    term_ = layout_.prompt_end();
    lowest_ = term_.row;
  }

  // Shows the text, changed from `changed` (its first row `changed_row`) on,
  // or not changed at all (kNoOffset), with the cursor before `cursor`.
  // With `whole`, every row of the window is drawn anew.
  void Show(int changed_row, std::size_t changed, std::size_t cursor, std::string& out, bool whole = false) {
    const Position target = layout_.At(cursor);
    const int top = Top();
    int shift = shift_;
    if (target.row - shift < top) {
      shift = target.row - top;
    } else if (target.row - shift > lowest_ && shift < 0) {
      shift = std::min(0, target.row - lowest_);
    }
    const int slot = target.row - shift;
    const int bottom = std::max(lowest_, std::min(layout_.last_row() - shift, slot + rows_ - 1));
    if (shift != shift_ || whole) {
      shift_ = shift;
      Paint(top + shift_, bottom + shift_, out);
    } else if (changed != kNoOffset) {
      ShowChange(changed_row, changed, bottom + shift_, out);
    } else if (slot > lowest_) {
      Paint(lowest_ + shift_, bottom + shift_, out);
    }
    PlaceCursor(cursor, target, out);
  }

  // The terminal's current row, at its start, is the prompt's first row
  // now (after the shell had the screen, or after it was cleared): the
  // prompt and the part of the answer around the cursor are drawn there.
  void Restart(std::size_t cursor, std::string& out) {
    const Position target = layout_.At(cursor);
    shift_ = std::max(0, target.row - (rows_ - 1));
    lowest_ = 0;
    term_ = {};
    term_offset_ = kNoOffset;
    out += '\r';
    const int bottom = std::min(layout_.last_row() - shift_, std::max(target.row - shift_, rows_ - 1));
    Paint(shift_, std::max(0, bottom) + shift_, out);
    PlaceCursor(cursor, target, out);
  }

  // After a resize the terminal has rewrapped the rows it shows: the
  // cursor stands where the same text puts it at the new width.
  void Resize(int rows, std::size_t cursor, std::string& out) {
    rows_ = rows;
    shift_ = 0;
    term_ = layout_.At(std::min(shown_, text_.size()));
    term_offset_ = kNoOffset;
    lowest_ = std::max(layout_.last_row(), term_.row);
    Show(0, kNoOffset, cursor, out, true);
  }

  // From the cursor to the start of the row below the whole answer.
  std::string WayOut() const {
    std::string out = "\r";
    const int last = end_drawn_ ? layout_.last_row() - shift_ : lowest_;
    AppendMove(out, last - term_.row, 'B');
    out += "\r\n";
    return out;
  }

 private:
  int Top() const { return std::max(0, lowest_ - (rows_ - 1)); }

  void ShowChange(int changed_row, std::size_t changed, int last_row, std::string& out) {
    if (changed == term_offset_) {
      // The cursor stands right after the text before the change, and
      // nothing is drawn after it: the new text is all there is to write.
      Write(changed, TextEnd(last_row), out);
      return;
    }
    const int from_row = std::max(changed_row, Top() + shift_);
    if (from_row <= last_row) Paint(from_row, last_row, out);
  }

  std::size_t TextEnd(int last_row) const {
    return last_row >= layout_.last_row() ? text_.size() : layout_.RowEnd(last_row);
  }

  // Rows `from_row` to `last_row` anew, and nothing below them.  Each row
  // is drawn from its first column, the prompt's part of it too: a row
  // cleared from there holds nothing but what is written, where a row
  // cleared from its middle keeps blank cells that terminals copy out as
  // trailing spaces.
  void Paint(int from_row, int last_row, std::string& out) {
    const int prompt_row = layout_.prompt_row();
    MoveTo(from_row - shift_, 0, out);
    ClearBelow(out);
    if (from_row <= prompt_row) {
      // The prompt is one line of plain text, as the caller wrote it.
      std::size_t from = layout_.PromptRowStart(from_row);
      if (from > 0 && from_row - shift_ > Top()) {
        from = PreviousUnit(prompt_, from);
        const Position at = layout_.PromptAt(from);
        MoveTo(at.row - shift_, at.col, out);
      }
      out.append(prompt_.substr(from));
      term_ = {prompt_row - shift_, layout_.prompt_end().col};
    } else if (from_row - shift_ > Top() && !layout_.EndsLine(from_row - 1)) {
      Rejoin(from_row - 1, out);
    }
    end_drawn_ = false;
    Write(layout_.RowStart(from_row), TextEnd(last_row), out);
  }

  // Clearing a row from its first column tells the terminal that the row
  // above no longer runs on into it (tmux then copies them out as two
  // lines, and rewraps them apart).  Writing the unit that ends `row` once
  // more puts the cursor where the terminal wraps into the next row by
  // itself, as the first time.
  void Rejoin(int row, std::string& out) {
    const std::size_t end = layout_.RowEnd(row);
    if (end > layout_.RowStart(row) || (row > layout_.prompt_row() && end > 0)) {
      const std::size_t unit = PreviousUnit(text_, end);
      const Position at = layout_.At(unit);
      MoveTo(at.row - shift_, at.col, out);
      out.append(text_, unit, end - unit);
      const Position after = layout_.After(end);
      term_ = {after.row - shift_, after.col};
      return;
    }
    if (row != layout_.prompt_row() || prompt_.empty()) return;
    const std::size_t unit = PreviousUnit(prompt_, prompt_.size());
    const Position end_of_prompt = layout_.prompt_end();
    MoveTo(row - shift_, end_of_prompt.col - UnitWidth(prompt_.substr(unit)), out);
    out.append(prompt_.substr(unit));
    term_ = {row - shift_, end_of_prompt.col};
  }

  // Writes the text in [from, to) from where the cursor stands, which is
  // where that text goes.
  void Write(std::size_t from, std::size_t to, std::string& out) {
    AppendText(out, std::string_view(text_).substr(from, to - from));
    const Position end = layout_.After(to);
    term_ = {end.row - shift_, end.col};
    lowest_ = std::max(lowest_, term_.row);
    if (to == text_.size()) end_drawn_ = true;
    term_offset_ = end_drawn_ && to == text_.size() ? to : kNoOffset;
  }

  // Clears from the cursor down.  From the start of the screen's top row
  // that would clear the whole screen, which some terminals (tmux) first
  // copy into their history: there the row is cleared alone, then the rows
  // below it.
  void ClearBelow(std::string& out) const {
    if (term_.col != 0 || term_.row != Top()) {
      out += "\x1b[J";
      return;
    }
    out += "\x1b[K";
    if (term_.row < lowest_) out += "\x1b[B\x1b[J\x1b[A";
  }

  void MoveTo(int slot, int col, std::string& out) {
    if (term_.row == slot && term_.col == col) return;
    out += '\r';
    AppendMove(out, term_.row - slot, 'A');
    AppendMove(out, slot - term_.row, 'B');
    AppendMove(out, col, 'C');
    term_ = {slot, col};
    term_offset_ = kNoOffset;
  }

  void PlaceCursor(std::size_t cursor, Position target, std::string& out) {
    shown_ = cursor;
    if (term_offset_ == cursor) return;
    if (target.col >= layout_.columns()) {
      // Waiting at the margin: only writing the unit before it gets there.
      const std::size_t previous = PreviousUnit(text_, cursor);
      if (previous < cursor && text_[previous] != '\n') {
        const Position from = layout_.At(previous);
        MoveTo(from.row - shift_, from.col, out);
        out.append(text_, previous, cursor - previous);
        term_ = {target.row - shift_, target.col};
        term_offset_ = cursor == text_.size() && end_drawn_ ? cursor : kNoOffset;
        return;
      }
      target.col = layout_.columns() - 1;
    }
    MoveTo(target.row - shift_, target.col, out);
    if (cursor == text_.size() && end_drawn_) term_offset_ = cursor;
  }

  Layout& layout_;
  const std::string& text_;
  std::string_view prompt_;
  int rows_;
  Position term_;                // the terminal's cursor, its row a slot
  std::size_t term_offset_ = 0;  // the cursor stands right after this much text, with nothing drawn after it
  int lowest_ = 0;               // the lowest slot written
  int shift_ = 0;                // the layout row shown on slot s is s + shift_
  std::size_t shown_ = 0;        // where the cursor was last put
  bool end_drawn_ = true;        // the screen shows the text to its end, and nothing after it
};

}  // namespace ccommit::terminal
