// The buffered line reader over standard input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/base.h"

namespace ccommit {

// A buffered line reader over one descriptor, reading 4096 bytes at a time.
// Bytes read ahead stay in the buffer for the next line, so answers piped in
// together are consumed one per question.  A line that outgrows the buffer
// is read in large steps straight into the answer.
class InputReader {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  explicit InputReader(int fd) : fd_(fd) {}
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  // Replaces `line` with the bytes up to and including the next line feed,
  // or with what remains when input ends first.  Returns false when input had
  // already ended (or failed) and nothing was read.  When the line does not
  // fit in memory, `line` is emptied and the reader stops as if input had
  // ended, with out_of_memory() set.
  bool ReadLine(std::string& line);

  // True once a read returned end of input or an error, or memory ran out;
  // later reads return nothing.
  bool ended() const { return ended_; }
  bool out_of_memory() const { return out_of_memory_; }
  // True when the next line is already read, whole: ReadLine will not wait.
  bool HasBufferedLine() const;

  // On a seekable input, moves its offset back over what was read ahead and
  // not used, so that whoever reads the same open file next (a second run, a
  // shell reading its script) starts right after the last line answered.
  void GiveBackReadAhead();

 private:
  enum class Kind { kUnknown, kRegularFile, kStream };

  bool Refill();
  // One read(2) into `into`, waiting while a non-blocking input has nothing
  // yet; 0 at the end of input or on an error, which also ends the reader.
  std::size_t ReadSome(char* into, std::size_t n);
  Kind kind();
  // The line begun in the buffer goes on past it.
  void ReadLongLine(std::string& line);
  void ReadLongLineFromFile(std::string& line);
  void ReadLongLineFromStream(std::string& line);

  int fd_;
  Kind kind_ = Kind::kUnknown;
  bool ended_ = false;
  bool out_of_memory_ = false;
  // Read ahead past a long line from a stream; handed out before the
  // descriptor is read again.
  ByteBuffer spill_;
  std::size_t spill_begin_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  char buffer_[kBufferSize];
};

}  // namespace ccommit
