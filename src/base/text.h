// UTF-8 decoding and Unicode white-space trimming.
#pragma once

#include <string>
#include <string_view>

namespace ccommit {

// Decodes the character at the start of `bytes`.  Returns its length, 0 when
// `bytes` is the start of a valid character still missing bytes, or -1 when
// the first byte can start no valid character (overlong forms, surrogates and
// values past U+10FFFF included).
int DecodeUtf8(std::string_view bytes, char32_t& cp);

// True for the bytes that continue a UTF-8 character, never start one.
inline bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Removes leading and trailing characters with the Unicode White_Space
// property.  Every other byte, invalid UTF-8 and NUL included, is kept.
std::string_view Trim(std::string_view text);

// The same, in place, without copying the kept bytes elsewhere.
void TrimInPlace(std::string& text);

}  // namespace ccommit
