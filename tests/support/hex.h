// Bytes as lowercase hexadecimal digits, two a byte: how the tests hand
// keys to tmux (`send-keys -H`) and to the engines' drivers, and how they
// show bytes that would not print.
#pragma once

#include <string>
#include <string_view>

namespace ccommit::testing {

inline std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace ccommit::testing
