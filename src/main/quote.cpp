#include <cstdint>
#include <cstdio>

#include "base/base.h"
#include "main/main.h"

namespace ccommit {
namespace {

#include "main/printable_table.inc"

bool IsPrintable(std::uint32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  return LookUpCodePoint(kPrintable, c, 0) != 0;
}

// Decodes one strict UTF-8 character at the front of `s` (no overlong forms,
// no surrogates, nothing past U+10FFFF).  Returns its length, or 0 when the
// first byte does not start a valid character.
std::size_t DecodeUtf8(std::string_view s, std::uint32_t& c) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto continuation = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    c = b0;
    return 1;
  }
  std::size_t length;
  std::uint32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, min = 0x80, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, min = 0x800, c = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, min = 0x10000, c = b0 & 0x07;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (!continuation(i)) return 0;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

void AppendHex(std::string& out, const char* prefix, std::uint32_t value, int digits) {
  char text[16];
  int n = std::snprintf(text, sizeof text, "%s%0*x", prefix, digits, static_cast<unsigned>(value));
  out.append(text, static_cast<std::size_t>(n));
}

void AppendEscaped(std::string& out, std::uint32_t c) {
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (c < 0x20 || c == 0x7F) {
    AppendHex(out, "\\x", c, 2);
  } else if (c < 0x10000) {
    AppendHex(out, "\\u", c, 4);
  } else {
    AppendHex(out, "\\U", c, 8);
  }
}

}  // namespace

std::string Quote(std::string_view value) {
  std::string out = "\"";
  while (!value.empty()) {
    std::uint32_t c = 0;
    std::size_t length = DecodeUtf8(value, c);
    if (length == 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(value[0]), 2);
      length = 1;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (IsPrintable(c)) {
      out.append(value.substr(0, length));
    } else {
      AppendEscaped(out, c);
    }
    value.remove_prefix(length);
  }
  out += '"';
  return out;
}

}  // namespace ccommit
