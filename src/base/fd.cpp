#include "base/fd.h"

#include <unistd.h>

namespace ccommit {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.release();
  }
  return *this;
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

int Fd::Close() {
  if (fd_ < 0) return 0;
  // Not retried on EINTR: the descriptor is released even then, and a retry
  // could close one that another part of the program has just opened.
  int result = ::close(fd_);
  fd_ = -1;
  return result;
}

}  // namespace ccommit
