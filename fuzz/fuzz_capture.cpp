// Fuzzes the bounded capture of a child's output.  The input chooses small
// limits for the head and the tail ring, then the bytes and the size of each
// read.  What TrimmedPieces gives is checked against the tests' model of
// it, built from the whole output (tests/support/capture_model.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "base/base.h"
#include "process/capture.h"
#include "support/capture_model.h"

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    (void)std::fprintf(stderr, "capture: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t head_limit = 1 + data[0] % 64;
  const std::size_t tail_limit = 1 + data[1] % 128;
  std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  ccommit::Capture capture(head_limit, tail_limit);
  std::string out;
  // Each read: one byte says how much of the offered space it fills.
  while (!input.empty()) {
    const std::size_t wanted = 1 + static_cast<unsigned char>(input[0]) % 48;
    input.remove_prefix(1);
    const std::span<char> space = capture.Space();
    Require(!space.empty(), "no space offered");
    const std::size_t n = std::min({wanted, space.size(), input.size()});
    input.copy(space.data(), n);
    capture.Filled(n);
    out.append(input.substr(0, n));
    input.remove_prefix(n);
  }
  std::string shown;
  for (std::string_view piece : capture.TrimmedPieces()) {
    Require(!piece.empty(), "an empty piece");
    shown += piece;
  }
  const std::string expected = ccommit::testing::CaptureModel(out, head_limit, tail_limit);
  // Trimming works piece by piece, so a character split between two
  // pieces may stay; the bytes themselves are never moved.
  Require(ccommit::Trim(shown) == ccommit::Trim(expected), "not the model's output");
  Require(expected.find(shown) != std::string::npos, "bytes that the output does not hold in that order");
  return 0;
}
