#include "base/base.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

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

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer::~ByteBuffer() {
  std::free(data_);
}

bool ByteBuffer::Reserve(std::size_t n) {
  if (spare() >= n) return true;
  std::size_t wanted = capacity_ < 65536 ? 65536 : capacity_;
  while (wanted - size_ < n) wanted *= 2;
  void* grown = std::realloc(data_, wanted);
  if (!grown) return false;
  data_ = static_cast<char*>(grown);
  capacity_ = wanted;
  return true;
}

bool ByteBuffer::Append(const char* bytes, std::size_t n) {
  if (!Reserve(n)) return false;
  std::memcpy(data_ + size_, bytes, n);
  size_ += n;
  return true;
}

void ByteBuffer::Release() {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress and no reason: do not spin
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int WriteAll(int fd, std::span<const std::string_view> pieces) {
  constexpr std::size_t kBatch = 16;  // far below any system's IOV_MAX
  std::string_view first;             // what is left of pieces[0] after a short write
  if (!pieces.empty()) first = pieces[0];
  while (!pieces.empty()) {
    iovec batch[kBatch];
    std::size_t count = 0;
    std::size_t length = 0;
    for (; count < kBatch && count < pieces.size(); ++count) {
      std::string_view piece = count == 0 ? first : pieces[count];
      batch[count].iov_base = const_cast<char*>(piece.data());
      batch[count].iov_len = piece.size();
      length += piece.size();
    }
    ssize_t n = ::writev(fd, batch, static_cast<int>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0 && length != 0) return EIO;
    // Step over what was written, whole pieces first.
    auto written = static_cast<std::size_t>(n);
    while (!pieces.empty() && written >= first.size()) {
      written -= first.size();
      pieces = pieces.subspan(1);
      first = pieces.empty() ? std::string_view() : pieces[0];
    }
    first.remove_prefix(written);
  }
  return 0;
}

}  // namespace ccommit
