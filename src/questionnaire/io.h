// Descriptor ownership, whole writes, and the buffered reader and writer that
// the questions share with the rest of the program.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace ccommit {

// Owns one file descriptor; -1 once closed or released.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  // Returns the result of close(2); the descriptor is gone either way.
  int Close();

 private:
  int fd_ = -1;
};

// Writes all of `bytes`, retrying short writes and EINTR.  Returns 0, or the
// errno of the write that failed.
int WriteAll(int fd, std::string_view bytes);
// The same for pieces written one after another, with as few calls as the
// system allows.
int WriteAll(int fd, std::span<const std::string_view> pieces);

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

// Growable bytes that cost no copy when they grow large (realloc can move
// pages instead of bytes) and no zero-filling of what a read overwrites.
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
  void Grow(std::size_t n) { size_ += n; }
  // False (and nothing appended) when out of memory.
  bool Append(const char* bytes, std::size_t n);
  // Empties the buffer and gives its memory back.
  void Release();
  char* data() { return data_; }
  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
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
