// Fuzzes the editor's cursor arithmetic: where the layout says each editing
// unit of an answer is drawn, against a plain walk of the cells that wraps
// a cell at the margin as a terminal does.  The first byte picks the width
// (2 to 80 columns), the second the prompt's length, the third how to read
// the rest (raw bytes, or picks from characters of every width and cluster
// class, line feeds among them).  At every unit boundary the position after
// the text before it must match the walk, the unit's own position must be
// that one or the start of the next row, every column must lie within
// [0, columns], and rows never go back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/layout.h"
#include "terminal/probe.h"
#include "unicode/unicode.h"
#include "utf8_check.h"

namespace {

using ccommit::CertaintyOf;
using ccommit::Layout;
using ccommit::LearnedWidths;
using ccommit::NextCell;
using ccommit::NextUnit;
using ccommit::Position;

constexpr char32_t kPalette[] = {
    'a',     ' ',     '\n',    0x0301, 0x200D, 0xFE0F, 0x1F1E8, 0x1F1F3, 0x1F468, 0x1F469,
    0x1F4BB, 0x1F44D, 0x1F3FD, 0x2764, 0x1100, 0x1161, 0xAC00,  0x4E2D,  0x3000,  0xFFFD,
};

std::string FromPalette(std::string_view picks) {
  std::string text;
  for (unsigned char pick : picks) fuzzcheck::AppendUtf8(text, kPalette[pick % std::size(kPalette)]);
  return text;
}

// The walk: a line feed starts a row; a unit the terminal reported a width
// for, other than the table's, is one block; one whose report is still to
// come is one block of the table's width that needs room for the widest
// it may be drawn, counted against the rest of its row; any other unit is
// placed cell by cell, a cell that does not fit before the margin going
// to the next row, and one wider than the whole row left out.
void Place(std::string_view unit, int columns, const LearnedWidths& learned, bool answer, Position& pos) {
  if (unit.starts_with('\n')) {
    pos = {pos.row + 1, 0};
    return;
  }
  const auto put = [&](int width, int fit) {
    if (fit > 0 && pos.col + pos.slack + fit > columns) pos = {pos.row + 1, 0};
    pos.col += width;
    pos.slack += fit - width;
  };
  const int table = ccommit::UnitWidth(unit);
  const int block = learned.WidthOf(unit);
  if (block >= 0 && block <= columns && block != table && (columns > 1 || table <= 1)) {
    put(block, block);
    return;
  }
  if (answer && table <= columns && learned.Unsure(unit, columns)) {
    put(table, std::max(table, ccommit::WidestDrawing(unit)));
    return;
  }
  for (std::size_t at = 0; at < unit.size();) {
    int width = 0;
    at = NextCell(unit, at, width);
    if (width <= columns) put(width, width);
  }
}

// Some of the clusters the palette makes, learned at widths a terminal may
// report for them.
LearnedWidths Learned(std::uint8_t picks) {
  static const char* const kUnits[] = {"\U0001F468\u200D\U0001F469",
                                       "\U0001F44D\U0001F3FD",
                                       "\u2764\uFE0F",
                                       "\U0001F1E8\U0001F1F3",
                                       "\u0301",
                                       "\U0001F44D"};
  LearnedWidths learned;
  for (std::size_t i = 0; i < std::size(kUnits); ++i) {
    if ((picks >> i) & 1) learned.Learn(kUnits[i], CertaintyOf(kUnits[i]), static_cast<int>((picks >> 6) + i) % 5);
  }
  return learned;
}

bool Same(Position a, Position b) {
  return a.row == b.row && a.col == b.col;
}

void CheckUnitAt(const Layout& layout, std::size_t at, Position walked, Position& last, int columns) {
  const Position after = layout.After(at);
  FUZZ_CHECK(Same(after, walked));
  const Position shown = layout.At(at);
  FUZZ_CHECK(Same(shown, after) || Same(shown, Position{after.row + 1, 0}));
  FUZZ_CHECK(shown.col >= 0 && shown.col <= columns && after.col >= 0 && after.col <= columns);
  FUZZ_CHECK(shown.row >= last.row && after.row >= last.row);
  last = shown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const int columns = 1 + data[0] % 80;
  LearnedWidths learned = Learned(data[3]);
  // A terminal given up on: the table serves for every unit not learned.
  if (data[1] & 0x80) learned.GiveUp();
  std::string_view rest(reinterpret_cast<const char*>(data) + 5, size - 5);
  const std::size_t prompt_picks = std::min<std::size_t>(data[1] % 16, rest.size());
  const std::string prompt = FromPalette(rest.substr(0, prompt_picks));
  rest.remove_prefix(prompt_picks);
  // The editor's answers hold no line feed of the prompt's kind; the prompt
  // is placed without one.
  std::string clean_prompt;
  for (char c : prompt) {
    if (c != '\n') clean_prompt += c;
  }
  const std::string text = data[2] % 2 == 0 ? std::string(rest) : FromPalette(rest);

  // The layout every key takes: the text before an edit, laid out again
  // from the edit on, must be laid out as the edited text is from scratch.
  std::string edited = text;
  // The editor edits between units, never inside one.
  std::size_t cut = 0;
  while (cut < edited.size() && cut < data[4]) cut = NextUnit(edited, cut);
  Layout layout(clean_prompt, edited, columns, learned);
  const std::string inserted = FromPalette(std::string_view(reinterpret_cast<const char*>(data), 3));
  edited.insert(cut, inserted);
  layout.Reflow(cut);
  const Layout fresh(clean_prompt, edited, columns, learned);
  FUZZ_CHECK(layout.last_row() == fresh.last_row());
  for (std::size_t at = 0; at <= edited.size(); ++at) {
    FUZZ_CHECK(Same(layout.At(at), fresh.At(at)) && Same(layout.After(at), fresh.After(at)));
  }
  // And back: an erase laid out again the same way.
  edited.erase(cut, inserted.size());
  layout.Reflow(cut);
  const Layout erased(clean_prompt, edited, columns, learned);
  for (std::size_t at = 0; at <= edited.size(); ++at) {
    FUZZ_CHECK(Same(layout.At(at), erased.At(at)) && Same(layout.After(at), erased.After(at)));
  }

  Position walked;
  for (std::size_t at = 0; at < clean_prompt.size();) {
    const std::size_t next = NextUnit(clean_prompt, at);
    Place(std::string_view(clean_prompt).substr(at, next - at), columns, learned, false, walked);
    at = next;
  }
  FUZZ_CHECK(Same(layout.prompt_end(), walked));
  Position last{walked.row, 0};
  walked.slack = 0;
  for (std::size_t at = 0; at < edited.size();) {
    CheckUnitAt(layout, at, walked, last, columns);
    const std::size_t next = NextUnit(edited, at);
    Place(std::string_view(edited).substr(at, next - at), columns, learned, true, walked);
    at = next;
  }
  FUZZ_CHECK(Same(layout.After(edited.size()), walked));
  FUZZ_CHECK(walked.col >= 0 && walked.col <= columns && walked.row >= last.row);
  return 0;
}
