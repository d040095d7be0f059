// A strict UTF-8 decoder and the White_Space set, written apart from the
// program's own so that the fuzz targets never check code with itself.  The
// decoder follows the table of well-formed byte sequences in the Unicode
// standard (chapter 3, table 3-7) rather than decoding and range-checking.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// Stops the run with a crash that libFuzzer records, naming the property.
#define FUZZ_CHECK(condition)                                                                  \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      (void)std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                            \
    }                                                                                          \
  } while (0)

namespace fuzzcheck {

struct ByteRange {
  unsigned char low, high;
};

// One row per class of lead byte: the lead range, then the range each
// following byte must fall in.
struct SequenceForm {
  ByteRange lead;
  int trailing;
  ByteRange second;  // the first trailing byte; the rest are always 80..BF
};

inline constexpr ByteRange kTail = {0x80, 0xBF};
// clang-format off
inline constexpr SequenceForm kForms[] = {
    {{0xC2, 0xDF}, 1, {0x80, 0xBF}},
    {{0xE0, 0xE0}, 2, {0xA0, 0xBF}},
    {{0xE1, 0xEC}, 2, {0x80, 0xBF}},
    {{0xED, 0xED}, 2, {0x80, 0x9F}},
    {{0xEE, 0xEF}, 2, {0x80, 0xBF}},
    {{0xF0, 0xF0}, 3, {0x90, 0xBF}},
    {{0xF1, 0xF3}, 3, {0x80, 0xBF}},
    {{0xF4, 0xF4}, 3, {0x80, 0x8F}},
};
// clang-format on

inline bool In(unsigned char b, ByteRange r) {
  return b >= r.low && b <= r.high;
}

// The length of the well-formed character at the front of `s`, with its code
// point in `cp`; 0 when `s` is empty or does not start with one.
inline std::size_t DecodeFirst(std::string_view s, char32_t& cp) {
  if (s.empty()) return 0;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (at(0) < 0x80) {
    cp = at(0);
    return 1;
  }
  for (const SequenceForm& form : kForms) {
    if (!In(at(0), form.lead)) continue;
    std::size_t length = 1 + static_cast<std::size_t>(form.trailing);
    if (s.size() < length || !In(at(1), form.second)) return 0;
    for (std::size_t i = 2; i < length; ++i) {
      if (!In(at(i), kTail)) return 0;
    }
    // The lead keeps 7 - length bits (5, 4 or 3); each trailing byte six.
    char32_t value = at(0) & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (at(i) & 0x3Fu);
    cp = value;
    return length;
  }
  return 0;
}

// The length of the well-formed character that ends `s`, with its code point
// in `cp`; 0 when the last byte is not the end of one.  Tries the one to four
// last bytes: at most one of them can be a whole character, since a lead
// byte is never a trailing byte.
inline std::size_t DecodeLast(std::string_view s, char32_t& cp) {
  for (std::size_t length = 1; length <= 4 && length <= s.size(); ++length) {
    char32_t value = 0;
    if (DecodeFirst(s.substr(s.size() - length), value) == length) {
      cp = value;
      return length;
    }
  }
  return 0;
}

inline bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    char32_t cp = 0;
    std::size_t n = DecodeFirst(s, cp);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

// The characters with the Unicode White_Space property.
inline bool IsWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Appends the UTF-8 encoding of a Unicode scalar value.
inline void AppendUtf8(std::string& out, char32_t c) {
  auto put = [&](unsigned value) { out += static_cast<char>(static_cast<unsigned char>(value)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

}  // namespace fuzzcheck
