// The lowest room: descriptor ownership, whole writes, growable bytes, the
// output buffer, failures as values, UTF-8 decoding and white-space
// trimming, the shape of the generated Unicode tables, the signal table and
// the small POSIX pieces (base/posix.h), shared by every room above it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "base/fd.h"        // IWYU pragma: export
#include "base/platform.h"  // IWYU pragma: export
#include "base/posix.h"     // IWYU pragma: export
#include "base/result.h"
#include "base/signals.h"
#include "base/text.h"

namespace ccommit {

// Readies [bytes, bytes + n), about to be filled whole, so that filling it
// costs a few page faults instead of one a page: huge pages behind its whole
// 2 MiB pages, and its pages made present in one call.  Hints only: nothing
// happens where the system offers neither.
void PrepareForFilling(void* bytes, std::size_t n);

// Waits with poll(2) until `fd` is ready for `events`; false if poll fails
// for another reason than a signal.
bool WaitUntilReady(int fd, short events);

// Writes all of `bytes`, retrying short writes and EINTR, and waiting on a
// non-blocking descriptor that is full.  Returns 0, or the
// errno of the write that failed.
int WriteAll(int fd, std::string_view bytes);
// The same for pieces written one after another, with as few calls as the
// system allows.
int WriteAll(int fd, std::span<const std::string_view> pieces);

// Collects output and writes it in one go, so that a menu and its prompt cost
// one system call; whoever waits for the user flushes it first.  A writer
// without a descriptor only collects, which is what tests read.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { Flush(); }

  Output& operator<<(std::string_view text) {
    pending_.append(text);
    return *this;
  }
  // Write errors are dropped: a closed or broken terminal has nobody left to
  // tell, and the dialogue must still finish and clean up.
  void Flush();
  const std::string& collected() const { return pending_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string pending_;
};

// Growable bytes that cost no copy when they grow large (a large buffer is a
// mapping of its own that grows by moving pages, not bytes) and no
// zero-filling of what a read overwrites.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&&) = delete;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  // Room for at least `n` more bytes after the end; false when out of memory.
  bool Reserve(std::size_t n);
  char* end() { return data_ + size_; }
  std::size_t spare() const { return capacity_ - size_; }
  // `n` bytes were written at end().
  void Filled(std::size_t n) { size_ += n; }
  // False (and nothing appended) when out of memory.
  bool Append(const char* bytes, std::size_t n);
  // Empties the buffer and gives its memory back.
  void Release();
  char* data() { return data_; }
  const char* data() const { return data_; }
  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

 private:
  void FreeBytes();

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;  // data_ is an mmap(2) region, not malloc's
};

// One row of a table generated from the Unicode Character Database
// (tools/gen_*.py): the code points first..last, inclusive, have `value`.
// A table's rows are sorted and disjoint.
struct CodePointRange {
  char32_t first;
  char32_t last;
  unsigned char value;
};

// The value `cp` has in `table`, or `otherwise` when no row holds it.
inline int LookUpCodePoint(std::span<const CodePointRange> table, char32_t cp, int otherwise) {
  const auto row = std::upper_bound(table.begin(), table.end(), cp,
                                    [](char32_t c, const CodePointRange& range) { return c < range.first; });
  return row != table.begin() && cp <= std::prev(row)->last ? std::prev(row)->value : otherwise;
}

}  // namespace ccommit
