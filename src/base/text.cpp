#include "base/text.h"

#include <array>

namespace ccommit {
namespace {

// The UTF-8 encodings of the White_Space characters.  Each multi-byte one
// starts with a lead byte, which can never be a continuation byte, so a
// match at either end of a text is always a whole character of it.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",      // U+0085 next line
    "\xC2\xA0",      // U+00A0 no-break space
    "\xE1\x9A\x80",  // U+1680 ogham space mark
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",  // U+2000..U+200A
    "\xE2\x80\xA8",                                                                  // U+2028 line separator
    "\xE2\x80\xA9",                                                                  // U+2029 paragraph separator
    "\xE2\x80\xAF",                                                                  // U+202F narrow no-break space
    "\xE2\x81\x9F",                                                                  // U+205F medium mathematical space
    "\xE3\x80\x80",                                                                  // U+3000 ideographic space
};

std::size_t LeadingSpace(std::string_view text) {
  for (std::string_view space : kWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t TrailingSpace(std::string_view text) {
  for (std::string_view space : kWhiteSpace) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::string_view Trim(std::string_view text) {
  while (std::size_t n = LeadingSpace(text)) text.remove_prefix(n);
  while (std::size_t n = TrailingSpace(text)) text.remove_suffix(n);
  return text;
}

void TrimInPlace(std::string& text) {
  std::string_view kept = Trim(text);
  std::size_t offset = static_cast<std::size_t>(kept.data() - text.data());
  std::size_t size = kept.size();
  if (offset != 0) text.erase(0, offset);
  text.resize(size);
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

}  // namespace ccommit
