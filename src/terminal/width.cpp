#include <algorithm>

#include "terminal/terminal.h"

namespace ccommit::terminal {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "terminal/width_table.inc"

template <std::size_t N>
bool InTable(const CodePointRange (&table)[N], char32_t cp) {
  const CodePointRange* it =
      std::lower_bound(table, table + N, cp, [](const CodePointRange& r, char32_t c) { return r.last < c; });
  return it != table + N && it->first <= cp;
}

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

int CodePointWidth(char32_t cp) {
  if (cp < 0x300) return 1;  // the common case, and nothing below is zero or double width
  if (InTable(kZeroWidth, cp)) return 0;
  if (InTable(kDoubleWidth, cp)) return 2;
  return 1;
}

int DecodeUtf8(std::string_view bytes, char32_t& cp) {
  if (bytes.empty()) return 0;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  int length = 0;
  char32_t value = 0;
  // The range the second byte must lie in rules out overlong forms,
  // surrogates and values past U+10FFFF at the first byte that shows them.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= bytes.size()) return 0;
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (i == 1 ? (byte < low || byte > high) : !IsContinuation(byte)) return -1;
    value = (value << 6) | (byte & 0x3F);
  }
  cp = value;
  return length;
}

std::size_t NextUnit(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  char32_t cp = 0;
  int n = DecodeUtf8(text.substr(at), cp);
  at += n > 0 ? static_cast<std::size_t>(n) : 1;
  if (cp == '\n') return at;
  while (at < text.size()) {
    n = DecodeUtf8(text.substr(at), cp);
    if (n <= 0 || CodePointWidth(cp) != 0) break;
    at += static_cast<std::size_t>(n);
  }
  return at;
}

std::size_t PreviousUnit(std::string_view text, std::size_t at) {
  // Back over zero-width characters to the one they sit on; after a line
  // feed (or at the start) there is none, and the unit starts there.
  std::size_t unit = at;
  while (unit > 0) {
    std::size_t start = unit - 1;
    while (start > 0 && IsContinuation(static_cast<unsigned char>(text[start]))) --start;
    char32_t cp = 0;
    const int n = DecodeUtf8(text.substr(start), cp);
    if (n <= 0 || cp == '\n' || CodePointWidth(cp) != 0) {
      return unit != at && cp == '\n' ? unit : start;
    }
    unit = start;
  }
  return 0;
}

int UnitWidth(std::string_view unit) {
  int width = 0;
  for (std::size_t at = 0; at < unit.size();) {
    char32_t cp = 0;
    const int n = DecodeUtf8(unit.substr(at), cp);
    if (n <= 0) return 1;
    width += CodePointWidth(cp);
    at += static_cast<std::size_t>(n);
  }
  return width;
}

}  // namespace ccommit::terminal
