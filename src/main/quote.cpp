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
    char32_t c = 0;
    const int decoded = DecodeUtf8(value, c);
    std::size_t length = decoded > 0 ? static_cast<std::size_t>(decoded) : 1;
    if (decoded <= 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(value[0]), 2);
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
