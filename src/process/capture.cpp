#include "process/capture.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "base/base.h"

namespace ccommit {
namespace {

constexpr std::size_t kReadStep = 65536;

// Drops leading white space from the first pieces and trailing white space
// from the last ones, the same set that answers are trimmed of.
void TrimPieces(std::vector<std::string_view>& pieces) {
  while (!pieces.empty()) {
    std::string_view& first = pieces.front();
    const std::string_view kept = Trim(first);
    first = std::string_view(kept.data(), static_cast<std::size_t>(first.data() + first.size() - kept.data()));
    if (!kept.empty()) break;
    pieces.erase(pieces.begin());
  }
  while (!pieces.empty()) {
    std::string_view& last = pieces.back();
    const std::string_view kept = Trim(last);
    last = std::string_view(last.data(), static_cast<std::size_t>(kept.data() + kept.size() - last.data()));
    if (!kept.empty()) break;
    pieces.pop_back();
  }
}

}  // namespace

bool Capture::MakeTail() {
  for (std::size_t size = tail_limit_; size >= std::min(kReadStep, tail_limit_); size /= 2) {
    if (tail_.Reserve(size)) return true;
  }
  spare_tail_ = true;
  return false;
}

char* Capture::Ring() {
  return spare_tail_ ? spare_ : tail_.data();
}

// A buffer may hold more than was asked for; the ring keeps to its limit.
std::size_t Capture::RingSize() const {
  return spare_tail_ ? sizeof spare_ : std::min(tail_.capacity(), tail_limit_);
}

std::span<char> Capture::TailSpace() {
  if (!spare_tail_ && tail_.capacity() == 0) MakeTail();
  char* ring = Ring();
  const std::size_t size = RingSize();
  if (tail_end_ == size) {
    tail_end_ = 0;
    tail_wrapped_ = true;
  }
  return {ring + tail_end_, std::min(kReadStep, size - tail_end_)};
}

std::span<char> Capture::Space() {
  if (!in_tail_) {
    const std::size_t room = head_limit_ - head_.size();
    if (room != 0 && head_.Reserve(std::min(kReadStep, room))) {
      return {head_.end(), std::min(head_.spare(), room)};
    }
    in_tail_ = true;
  }
  return TailSpace();
}

void Capture::Filled(std::size_t n) {
  total_ += n;
  if (in_tail_) {
    tail_end_ += n;
  } else {
    head_.Filled(n);
  }
}

std::vector<std::string_view> Capture::TrimmedPieces() {
  std::vector<std::string_view> pieces;
  std::string_view head = head_.view();
  const char* ring = Ring();
  const std::size_t ring_size = RingSize();
  std::string_view older, newer;  // the tail in order: older bytes first
  if (tail_wrapped_) {
    older = std::string_view(ring + tail_end_, ring_size - tail_end_);
  }
  newer = std::string_view(ring, tail_end_);
  const std::size_t kept = head.size() + older.size() + newer.size();
  std::size_t left_out = total_ - kept;
  if (left_out != 0) {
    // Cut at line ends, so that no line is shown in part.
    if (std::size_t lf = head.rfind('\n'); lf != std::string_view::npos) {
      left_out += head.size() - (lf + 1);
      head = head.substr(0, lf + 1);
    }
    // The line end may lie past the ring's wrap, in its newer part.
    if (std::size_t lf = older.find('\n'); lf != std::string_view::npos) {
      left_out += lf + 1;
      older.remove_prefix(lf + 1);
    } else if (std::size_t lf_newer = newer.find('\n'); lf_newer != std::string_view::npos) {
      left_out += older.size() + lf_newer + 1;
      older = {};
      newer.remove_prefix(lf_newer + 1);
    }
    // On a line of its own, also when the head holds no line end at all.
    const char* before = !head.empty() && head.back() != '\n' ? "\n" : "";
    char text[128];
    const int n = std::snprintf(text, sizeof text, "%s[ccommit: 此处略去 git 输出的 %zu 字节]\n", before, left_out);
    marker_.assign(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  for (std::string_view piece : {head, std::string_view(marker_), older, newer}) {
    if (!piece.empty()) pieces.push_back(piece);
  }
  TrimPieces(pieces);
  return pieces;
}

}  // namespace ccommit
