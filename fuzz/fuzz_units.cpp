// Fuzzes the editing units (grapheme clusters) and the cells they are drawn
// in.  The first byte says how to read the rest: as raw bytes, or as picks
// from characters of every class the cluster rules tell apart (regional
// indicators, ZWJ, emoji and their modifiers, marks, Hangul jamo, controls),
// which random bytes would seldom put side by side.  Walking forward with
// NextUnit and back with PreviousUnit must find the same boundaries, always
// make progress, and land only where a character starts; every unit's cells
// must cover it and add up to its width.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "unicode/unicode.h"
#include "utf8_check.h"

namespace {

using ccommit::NextCell;
using ccommit::NextUnit;
using ccommit::PreviousUnit;
using ccommit::UnitWidth;

constexpr char32_t kPalette[] = {
    'a',    ' ',     '\r',    '\n',    0x01,    0x7F,    0x00AD,  0x0301,  0x0300,   0x200D,  0x200C,
    0xFE0F, 0xFE0E,  0x20E3,  0x1F1E8, 0x1F1F3, 0x1F468, 0x1F469, 0x1F4BB, 0x1F44D,  0x1F3FD, 0x2764,
    0x00A9, 0x1F3F4, 0xE0067, 0xE007F, 0x0600,  0x0915,  0x093F,  0x094D,  0x0E33,   0x1100,  0x1161,
    0x11A8, 0xAC00,  0xAC01,  0xD7B0,  0xD7CB,  0x4E2D,  0x3000,  0xFFFD,  0x10FFFF,
};

std::string FromPalette(std::string_view picks) {
  std::string text;
  for (unsigned char pick : picks) {
    if (pick >= 250) {
      text += static_cast<char>(0x80 + pick % 4 * 0x20);  // a byte that starts no character
    } else {
      fuzzcheck::AppendUtf8(text, kPalette[pick % std::size(kPalette)]);
    }
  }
  return text;
}

// Where each character starts, reading forward; a byte that starts none
// counts as one of its own.
std::vector<bool> CharacterStarts(std::string_view text) {
  std::vector<bool> starts(text.size() + 1, false);
  for (std::size_t at = 0; at < text.size();) {
    starts[at] = true;
    char32_t cp = 0;
    const std::size_t n = fuzzcheck::DecodeFirst(text.substr(at), cp);
    at += n == 0 ? 1 : n;
  }
  starts[text.size()] = true;
  return starts;
}

void CheckCells(std::string_view unit) {
  int total = 0;
  for (std::size_t at = 0; at < unit.size();) {
    int width = -1;
    const std::size_t next = NextCell(unit, at, width);
    FUZZ_CHECK(next > at && next <= unit.size());
    FUZZ_CHECK(width >= 0 && width <= 2);
    total += width;
    at = next;
  }
  FUZZ_CHECK(total == UnitWidth(unit));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string text = data[0] % 2 == 0 ? std::string(rest) : FromPalette(rest);
  const std::vector<bool> starts = CharacterStarts(text);

  std::vector<std::size_t> forward = {0};
  while (forward.back() < text.size()) {
    const std::size_t next = NextUnit(text, forward.back());
    FUZZ_CHECK(next > forward.back() && next <= text.size());
    FUZZ_CHECK(starts[next]);
    CheckCells(std::string_view(text).substr(forward.back(), next - forward.back()));
    forward.push_back(next);
  }
  // Back from the end, each step must land on the boundary before.
  for (std::size_t i = forward.size() - 1; i > 0; --i) {
    FUZZ_CHECK(PreviousUnit(text, forward[i]) == forward[i - 1]);
  }
  FUZZ_CHECK(PreviousUnit(text, 0) == 0);
  FUZZ_CHECK(NextUnit(text, text.size()) == text.size());
  return 0;
}
