// What the bounded capture of a child's output shows, built from the whole
// output: all of it when it fits; past the bound, the head cut after its
// last line feed, the left-out line on a line of its own, the tail cut after
// its first line feed, every byte in the order it came.  White space is not
// trimmed here.  The one model for the tests and the fuzz target.
#pragma once

#include <cstddef>
#include <string>

#include "support/transcript.h"

namespace ccommit::testing {

inline std::string CaptureModel(const std::string& out, std::size_t head_limit, std::size_t tail_limit) {
  if (out.size() <= head_limit + tail_limit) return out;
  std::string head = out.substr(0, head_limit);
  if (std::size_t lf = head.rfind('\n'); lf != std::string::npos) head.resize(lf + 1);
  std::string tail = out.substr(out.size() - tail_limit);
  if (std::size_t lf = tail.find('\n'); lf != std::string::npos) tail.erase(0, lf + 1);
  const std::size_t left_out = out.size() - head.size() - tail.size();
  const std::string before = !head.empty() && head.back() != '\n' ? "\n" : "";
  return head + before + LeftOutLine(left_out) + "\n" + tail;
}

}  // namespace ccommit::testing
