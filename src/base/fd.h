// Ownership of one file descriptor, the piece of base that the POSIX helpers
// build on.
#pragma once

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

}  // namespace ccommit
