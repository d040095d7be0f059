#include "unicode/unicode.h"

#include <algorithm>

#include "base/base.h"

namespace ccommit {
namespace {

#include "unicode/ambiguous_table.inc"
#include "unicode/grapheme_table.inc"
#include "unicode/width_table.inc"

constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kHangulSyllableFirst = 0xAC00;
constexpr char32_t kHangulSyllablesPerLeadingVowel = 28;  // 27 final consonants, or none

bool IsAscii(char byte) {
  return static_cast<unsigned char>(byte) < 0x80;
}

GraphemeClass ClassOf(char32_t cp) {
  if (cp < 0x80) {
    if (cp == '\r') return kCR;
    if (cp == '\n') return kLF;
    return cp < 0x20 || cp == 0x7F ? kControl : kOther;
  }
  const auto value = static_cast<GraphemeClass>(LookUpCodePoint(kGraphemeClass, cp, kOther));
  if (value != kHangulSyllable) return value;
  return (cp - kHangulSyllableFirst) % kHangulSyllablesPerLeadingVowel == 0 ? kLV : kLVT;
}

struct CodePoint {
  char32_t value = 0;
  std::size_t length = 1;
  GraphemeClass grapheme_class = kControl;
};

// The code point at `at`.  A byte that starts no valid one stands for
// itself: U+FFFD as its width goes, a control as clusters go, so that it is
// a unit of its own.
CodePoint Decode(std::string_view text, std::size_t at) {
  CodePoint cp;
  const int n = DecodeUtf8(text.substr(at), cp.value);
  if (n <= 0) return {0xFFFD, 1, kControl};
  cp.length = static_cast<std::size_t>(n);
  return cp;
}

CodePoint CodePointAt(std::string_view text, std::size_t at) {
  CodePoint cp = Decode(text, at);
  const bool invalid = cp.length == 1 && cp.value == 0xFFFD;  // U+FFFD itself takes three bytes
  if (!invalid) cp.grapheme_class = ClassOf(cp.value);
  return cp;
}

// Where the code point that ends at `end` (> 0) starts: its lead byte, or
// the byte before `end` when no lead decodes to exactly there, as reading
// forward takes such a byte.
std::size_t CodePointBefore(std::string_view text, std::size_t end) {
  for (std::size_t start = end - 1;; --start) {
    if (!IsContinuation(static_cast<unsigned char>(text[start]))) {
      char32_t cp = 0;
      const int n = DecodeUtf8(text.substr(start, end - start), cp);
      return n > 0 && start + static_cast<std::size_t>(n) == end ? start : end - 1;
    }
    if (start == 0 || end - start == 4) return end - 1;
  }
}

// Whether extended grapheme clusters break between a code point of class
// `before` and one of class `after` (UAX #29, rules GB3 to GB999).  The two
// rules that look further back get what they need: `emoji_joiner`, that
// `before` is a ZWJ after Extended_Pictographic Extend*, and
// `odd_indicators`, that `before` ends an odd run of regional indicators.
bool BreaksBetween(GraphemeClass before, GraphemeClass after, bool emoji_joiner, bool odd_indicators) {
  if (before == kCR && after == kLF) return false;
  if (before == kCR || before == kLF || before == kControl) return true;
  if (after == kCR || after == kLF || after == kControl) return true;
  if (before == kL && (after == kL || after == kV || after == kLV || after == kLVT)) return false;
  if ((before == kLV || before == kV) && (after == kV || after == kT)) return false;
  if ((before == kLVT || before == kT) && after == kT) return false;
  if (after == kExtend || after == kZWJ || after == kSpacingMark || before == kPrepend) return false;
  if (emoji_joiner && after == kExtendedPictographic) return false;
  if (before == kRegionalIndicator && after == kRegionalIndicator) return !odd_indicators;
  return true;
}

// How many regional indicators run back from `end`.
std::size_t IndicatorsBefore(std::string_view text, std::size_t end) {
  std::size_t count = 0;
  for (std::size_t start = end; start > 0;) {
    start = CodePointBefore(text, start);
    if (CodePointAt(text, start).grapheme_class != kRegionalIndicator) break;
    ++count;
  }
  return count;
}

// Whether Extended_Pictographic Extend* comes before `end`.
bool EmojiBefore(std::string_view text, std::size_t end) {
  while (end > 0) {
    end = CodePointBefore(text, end);
    const GraphemeClass before = CodePointAt(text, end).grapheme_class;
    if (before != kExtend) return before == kExtendedPictographic;
  }
  return false;
}

// Code points whose drawing terminals disagree on, wherever in a cluster.
bool IsUncertainCodePoint(char32_t cp, GraphemeClass grapheme_class) {
  switch (grapheme_class) {
    case kExtendedPictographic:
    case kRegionalIndicator:
    case kZWJ:
    case kL:
    case kV:
    case kT: return true;
    default: break;
  }
  return cp == 0xFE0E || cp == 0xFE0F || (cp >= 0x1F3FB && cp <= 0x1F3FF);  // variation selectors, skin tones
}

}  // namespace

Certainty CertaintyOf(std::string_view unit) {
  if (unit.empty() || IsAscii(unit[0])) return Certainty::kCertain;
  const CodePoint first = CodePointAt(unit, 0);
  // The common case at once: a CJK ideograph, kana or a Hangul syllable alone.
  if (unit.size() == first.length &&
      ((first.value >= 0x3040 && first.value <= 0x9FFF) || (first.value >= 0xAC00 && first.value <= 0xD7A3))) {
    return Certainty::kCertain;
  }
  if (first.length == 1 && first.value == 0xFFFD) return Certainty::kCertain;  // a byte that starts no character
  bool uncertain = CodePointWidth(first.value) == 0;                           // a mark with nothing to sit on
  for (std::size_t at = 0; at < unit.size() && !uncertain;) {
    const CodePoint cp = CodePointAt(unit, at);
    uncertain = IsUncertainCodePoint(cp.value, cp.grapheme_class);
    at += cp.length;
  }
  if (uncertain) return Certainty::kOwn;
  return LookUpCodePoint(kAmbiguous, first.value, 0) != 0 ? Certainty::kAmbiguous : Certainty::kCertain;
}

int CodePointWidth(char32_t cp) {
  if (cp < 0x300) return 1;  // the common case, and nothing below is zero or double width
  return LookUpCodePoint(kWidth, cp, 1);
}

std::size_t NextUnit(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  // Clusters break between two ASCII characters, but inside CR LF.
  if (IsAscii(text[at]) && text[at] != '\r' && (at + 1 == text.size() || IsAscii(text[at + 1]))) return at + 1;
  CodePoint before = CodePointAt(text, at);
  bool emoji = before.grapheme_class == kExtendedPictographic;  // Extended_Pictographic Extend* so far
  bool emoji_joiner = false;
  std::size_t indicators = before.grapheme_class == kRegionalIndicator ? 1 : 0;
  for (at += before.length; at < text.size(); at += before.length) {
    const CodePoint after = CodePointAt(text, at);
    if (BreaksBetween(before.grapheme_class, after.grapheme_class, emoji_joiner, indicators % 2 == 1)) break;
    emoji_joiner = emoji && after.grapheme_class == kZWJ;
    emoji = after.grapheme_class == kExtendedPictographic || (emoji && after.grapheme_class == kExtend);
    indicators = after.grapheme_class == kRegionalIndicator ? indicators + 1 : 0;
    before = after;
  }
  return at;
}

// Walks back one code point at a time until the pair there breaks.  Only a
// run of regional indicators makes it count further back, once.
std::size_t PreviousUnit(std::string_view text, std::size_t at) {
  at = std::min(at, text.size());
  if (at == 0) return 0;
  if (IsAscii(text[at - 1]) && text[at - 1] != '\n' && (at == 1 || IsAscii(text[at - 2]))) return at - 1;
  std::size_t start = CodePointBefore(text, at);
  GraphemeClass after = CodePointAt(text, start).grapheme_class;
  while (start > 0) {
    const std::size_t before_start = CodePointBefore(text, start);
    const GraphemeClass before = CodePointAt(text, before_start).grapheme_class;
    if (before == kRegionalIndicator && after == kRegionalIndicator) {
      // Indicators pair from the start of their run: an even count before
      // `start` ends a pair there, an odd one pairs `before` with `after`
      // and ends a pair just before them, unless the run starts there.
      const std::size_t run = IndicatorsBefore(text, start);
      if (run % 2 == 0) return start;
      if (run > 1) return before_start;
    } else {
      const bool joiner = before == kZWJ && after == kExtendedPictographic && EmojiBefore(text, before_start);
      if (BreaksBetween(before, after, joiner, false)) return start;
    }
    start = before_start;
    after = before;
  }
  return 0;
}

int UnitWidth(std::string_view unit) {
  if (unit.size() == 1 && IsAscii(unit[0])) return 1;
  int width = 0;
  for (std::size_t at = 0; at < unit.size();) {
    int cell = 0;
    at = NextCell(unit, at, cell);
    width += cell;
  }
  return width;
}

// As tmux places them, a cell is a code point with the zero-width ones after
// it; one after a ZWJ joins the cell too, whatever its own width, which keeps
// a ZWJ sequence in the width of its first emoji.
std::size_t NextCell(std::string_view unit, std::size_t at, int& width) {
  CodePoint cp = Decode(unit, at);
  width = CodePointWidth(cp.value);
  bool joined = false;
  for (at += cp.length; at < unit.size(); at += cp.length) {
    cp = Decode(unit, at);
    if (!joined && CodePointWidth(cp.value) != 0) break;
    joined = cp.value == kZeroWidthJoiner;
  }
  return at;
}

}  // namespace ccommit
