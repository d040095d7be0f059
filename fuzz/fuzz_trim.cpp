// Fuzzes white-space trimming.  For any bytes x, Trim(x) is a view into x
// that neither starts nor ends with a White_Space character, what it cut off
// at either end is white space only, trimming again changes nothing, and
// TrimInPlace keeps the same bytes.  Characters are decoded here with a
// decoder of the target's own, not with the one under test.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/base.h"
#include "utf8_check.h"

namespace {

using fuzzcheck::DecodeFirst;
using fuzzcheck::DecodeLast;
using fuzzcheck::IsWhiteSpace;

bool StartsWithSpace(std::string_view s) {
  char32_t cp = 0;
  return DecodeFirst(s, cp) != 0 && IsWhiteSpace(cp);
}

bool EndsWithSpace(std::string_view s) {
  char32_t cp = 0;
  return DecodeLast(s, cp) != 0 && IsWhiteSpace(cp);
}

// Whether `s` decodes, from the front, into White_Space characters only.
bool AllSpace(std::string_view s) {
  while (!s.empty()) {
    char32_t cp = 0;
    std::size_t n = DecodeFirst(s, cp);
    if (n == 0 || !IsWhiteSpace(cp)) return false;
    s.remove_prefix(n);
  }
  return true;
}

// Whether `part` lies inside `whole`, compared as addresses.
bool IsViewInto(std::string_view part, std::string_view whole) {
  auto begin = reinterpret_cast<std::uintptr_t>(whole.data());
  auto at = reinterpret_cast<std::uintptr_t>(part.data());
  return at >= begin && at - begin <= whole.size() && part.size() <= whole.size() - (at - begin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of its own, so that a read past the end is caught by the
  // sanitizer at the exact byte.
  const std::string owned(reinterpret_cast<const char*>(data), size);
  const std::string_view x = owned;

  const std::string_view t = ccommit::Trim(x);
  FUZZ_CHECK(IsViewInto(t, x));
  const std::size_t front = static_cast<std::size_t>(t.data() - x.data());
  const std::size_t back = x.size() - front - t.size();

  FUZZ_CHECK(!StartsWithSpace(t));
  FUZZ_CHECK(!EndsWithSpace(t));
  FUZZ_CHECK(AllSpace(x.substr(0, front)));
  FUZZ_CHECK(AllSpace(x.substr(front + t.size(), back)));

  const std::string_view again = ccommit::Trim(t);
  FUZZ_CHECK(again.data() == t.data() && again.size() == t.size());

  std::string in_place = owned;
  ccommit::TrimInPlace(in_place);
  FUZZ_CHECK(in_place == t);
  return 0;
}
