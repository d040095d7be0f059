// Unicode as a terminal draws it: where one editing unit (an extended
// grapheme cluster) ends, how many columns each of its cells takes by the
// generated tables (never the C library's locale), and how sure those
// tables are of it.  Pure functions of the text: no state, no terminal.
#pragma once

#include <cstddef>
#include <string_view>

namespace ccommit {

// Columns that `cp` takes: 0 (combining and other zero-width characters),
// 2 (East Asian Wide and Fullwidth) or 1.
int CodePointWidth(char32_t cp);

// An editing unit is an extended grapheme cluster (Unicode's UAX #29): a
// character with its combining marks, an emoji with its modifier or
// variation selector, a ZWJ sequence, a pair of regional indicators (a
// flag), a Hangul syllable from its jamo.  A line feed is a unit of its own.
// `at` is a unit boundary in `text`, which is UTF-8; a byte that starts no
// valid character is a unit of its own.
std::size_t NextUnit(std::string_view text, std::size_t at);
std::size_t PreviousUnit(std::string_view text, std::size_t at);

// A printable ASCII character followed by another ASCII byte is a unit of
// its own: the common case, told at once.
inline bool IsPlainAscii(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  return byte >= 0x20 && byte < 0x7F && (at + 1 == text.size() || static_cast<unsigned char>(text[at + 1]) < 0x80);
}

// A CJK ideograph (U+3400 to U+4DBF, U+4E00 to U+9FFF) or a fullwidth form
// (U+FF01 to U+FF60) at `at`, three bytes, and 0 for anything else: the
// characters of East Asian prose, each two columns wide on every terminal.
inline char32_t WideAt(std::string_view text, std::size_t at) {
  if (text.size() - at < 3) return 0;
  const auto lead = static_cast<unsigned char>(text[at]);
  const auto second = static_cast<unsigned char>(text[at + 1]);
  const auto third = static_cast<unsigned char>(text[at + 2]);
  if (lead < 0xE3 || (lead > 0xE9 && lead != 0xEF) || (second & 0xC0) != 0x80 || (third & 0xC0) != 0x80) return 0;
  const char32_t cp = ((lead & 0x0FU) << 12U) | ((second & 0x3FU) << 6U) | (third & 0x3FU);
  const bool wide = (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xFF01 && cp <= 0xFF60);
  return wide ? cp : 0;
}

// Such a character followed by the end, an ASCII byte or another such is a
// unit of its own, certain, of one cell two columns wide: most of a pasted
// Chinese text, told without looking it up.
inline bool IsPlainWide(std::string_view text, std::size_t at) {
  if (WideAt(text, at) == 0) return false;
  return at + 3 == text.size() || static_cast<unsigned char>(text[at + 3]) < 0x80 || WideAt(text, at + 3) != 0;
}

// The end of the unit at `at`, the plain ASCII case first.
inline std::size_t UnitEnd(std::string_view text, std::size_t at) {
  return IsPlainAscii(text, at) ? at + 1 : NextUnit(text, at);
}

// Columns that one editing unit takes on the terminal, as tmux draws it:
// a ZWJ sequence as wide as its first emoji, but 👍🏽 as 👍 and 🏽 side by
// side (four columns) and a flag as its two indicators (two).
int UnitWidth(std::string_view unit);

// The cells a terminal draws one unit in, one by one: most units are one
// cell, and where a unit is more (👍🏽) a terminal may wrap between them.
// Returns the end of the cell that starts at `at` in `unit` and sets `width`
// to its columns (0, 1 or 2).
std::size_t NextCell(std::string_view unit, std::size_t at, int& width);

// How sure the table is of a cluster's width.
enum class Certainty {
  // Every terminal draws it alike: ASCII, CJK ideographs, kana, Hangul
  // syllables, most letters and symbols, a letter with its combining marks.
  kCertain,
  // An East Asian ambiguous character (“ … ① §), alone or with combining
  // marks: one column, or two on a terminal set for East Asian use.  One
  // question decides them all.
  kAmbiguous,
  // A cluster of its own question: an emoji (alone, with U+FE0F or U+FE0E,
  // with a skin-tone modifier, in a ZWJ sequence), a text-default symbol
  // with a variation selector, regional indicators (a flag or a lone one),
  // a combining mark on its own, Hangul jamo, and the like.
  kOwn,
};

// Of one editing unit (NextUnit), not a line feed.
Certainty CertaintyOf(std::string_view unit);

}  // namespace ccommit
