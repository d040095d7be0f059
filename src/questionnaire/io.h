// The buffered reader and writer that the questions share with the rest of
// the program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/base.h"

namespace ccommit {

// Collects output and writes it in one go, so that a menu and its prompt cost
// one system call.  Flush before every read that waits for the user.  A
// writer without a descriptor only collects, which is what tests read.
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

 private:
  int fd_ = -1;
  std::string pending_;
};

// A buffered line reader over one descriptor with a fixed 4096-byte buffer.
// Bytes read ahead stay in the buffer for the next line, so answers piped in
// together are consumed one per question.
class InputReader {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  explicit InputReader(int fd) : fd_(fd) {}
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  // Replaces `line` with the bytes up to and including the next line feed,
  // or with what remains when input ends first.  Returns false when input had
  // already ended (or failed) and nothing was read.
  bool ReadLine(std::string& line);

  // True once a read returned end of input or an error; later reads return
  // nothing.
  bool ended() const { return ended_; }

 private:
  bool Fill();

  int fd_;
  // Where a line longer than the buffer is gathered: growing it moves pages,
  // not bytes, so a huge answer is copied once, into the caller's string.
  ByteBuffer long_line_;
  bool ended_ = false;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  char buffer_[kBufferSize];
};

}  // namespace ccommit
