// A child's combined output, held within a fixed bound however much it
// prints: the first part and the last part are kept, and what fell in
// between is only counted.  git's verdict comes last, so the end is what
// must survive.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"

namespace ccommit {

class Capture {
 public:
  static constexpr std::size_t kHeadLimit = std::size_t{32} << 20;
  static constexpr std::size_t kTailLimit = std::size_t{32} << 20;

  // Limits other than these are for tests that need to pass them cheaply;
  // each is at least one byte.
  explicit Capture(std::size_t head_limit = kHeadLimit, std::size_t tail_limit = kTailLimit)
      : head_limit_(head_limit), tail_limit_(tail_limit) {}
  Capture(Capture&&) noexcept = default;
  Capture& operator=(Capture&&) = delete;
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Where the next read may go: never empty, even when memory is short.
  std::span<char> Space();
  // `n` bytes were written into the last Space().
  void Filled(std::size_t n);

  // The output trimmed of white space at both ends, as pieces to write in
  // order; a line saying how much was left out stands between head and tail.
  // Valid while the capture lives and is not read into.
  std::vector<std::string_view> TrimmedPieces();

  // The first part kept: all of the output when it fits within the head's limit.
  std::string_view head() const { return head_.view(); }

 private:
  // The tail is a ring: `tail_end_` is where the next byte goes, and once it
  // has wrapped the oldest byte is there too.
  std::span<char> TailSpace();
  bool MakeTail();
  // The ring's bytes and size, whichever buffer holds it.
  char* Ring();
  std::size_t RingSize() const;

  std::size_t head_limit_;
  std::size_t tail_limit_;
  ByteBuffer head_;
  ByteBuffer tail_;
  bool tail_wrapped_ = false;
  std::size_t tail_end_ = 0;
  std::size_t total_ = 0;
  char spare_[4096];         // the tail when no memory is left for one
  bool in_tail_ = false;     // head_ is full (or could not grow)
  bool spare_tail_ = false;  // the ring is spare_, not tail_
  std::string marker_;
};

}  // namespace ccommit
