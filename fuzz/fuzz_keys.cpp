// Fuzzes the key decoder.  The input is fed in pieces whose lengths come
// from the input itself, as reads from a terminal split it.  No input may
// crash the decoder, and every text key must be whole, valid UTF-8 with no
// control character in it (C0, DEL or C1): nothing typed at the keyboard
// may put one into an answer.  The same bytes fed whole must give the same
// text, with the same breaks and the same keys, as fed in pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "terminal/keys.h"
#include "utf8_check.h"

namespace {

using ccommit::Key;
using ccommit::KeyDecoder;
using ccommit::KeyKind;

void CheckText(std::string_view text) {
  if (text.empty()) std::abort();
  while (!text.empty()) {
    char32_t cp = 0;
    const std::size_t n = fuzzcheck::DecodeFirst(text, cp);
    if (n == 0) std::abort();
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) std::abort();
    text.remove_prefix(n);
  }
}

// Every key in order, text keys as their bytes and others as one marker
// byte each, so that two runs can be compared.
std::string Keys(std::string_view input, std::string_view splits) {
  KeyDecoder decoder;
  std::string keys;
  std::size_t split = 0;
  while (!input.empty()) {
    std::size_t n = input.size();
    if (split < splits.size()) n = 1 + static_cast<unsigned char>(splits[split++]) % 16;
    if (n > input.size()) n = input.size();
    decoder.Feed(input.substr(0, n));
    input.remove_prefix(n);
    Key key;
    while (decoder.Next(key)) {
      if (key.kind == KeyKind::kText) {
        CheckText(key.text);
        keys.append(key.text);
      } else {
        keys += static_cast<char>(static_cast<int>(key.kind));
      }
    }
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte says how many of the next bytes give the piece lengths.
  if (size == 0) return 0;
  const std::size_t count = data[0] % 32;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view splits = rest.substr(0, count < rest.size() ? count : rest.size());
  rest.remove_prefix(splits.size());
  if (Keys(rest, splits) != Keys(rest, {})) std::abort();
  return 0;
}
