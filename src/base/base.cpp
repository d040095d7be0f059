#include "base/base.h"

#include "base/platform.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

// A 32-bit off_t takes an answers file past 2 GiB for a stream (fstat fails
// with EOVERFLOW); the build defines _FILE_OFFSET_BITS=64 everywhere.
static_assert(sizeof(off_t) >= 8, "build with 64-bit file offsets");

namespace ccommit {

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

ByteBuffer::~ByteBuffer() {
  Release();
}

namespace {

// Past this size the bytes live in their own mapping, so that growing moves
// page-table entries instead of copying bytes, whatever malloc would choose.
constexpr std::size_t kMapAbove = std::size_t{1} << 20;
// Growth doubles up to this step and then goes on in steps of it, so that
// what is reserved never exceeds what is needed by more than the step.
constexpr std::size_t kLargestStep = std::size_t{16} << 20;

std::size_t PageSize() {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

std::size_t RoundUpToPage(std::size_t n) {
  return (n + PageSize() - 1) / PageSize() * PageSize();
}

#if CCOMMIT_LINUX
// The whole `align`-sized blocks within [bytes, bytes + n), stepped to by
// offset from the original pointer, not made from integers.
std::pair<char*, std::size_t> AlignedWithin(void* bytes, std::size_t n, std::uintptr_t align) {
  const auto start = reinterpret_cast<std::uintptr_t>(bytes);
  const std::uintptr_t begin = (start + align - 1) & ~(align - 1);
  const std::uintptr_t end = (start + n) & ~(align - 1);
  return {static_cast<char*>(bytes) + (begin - start), end > begin ? end - begin : 0};
}
#endif

// Fewer page faults on a long answer or a flood of output; only a hint, and
// one that only Linux takes.
void AdviseHugePages(void* bytes, std::size_t n) {
#if CCOMMIT_LINUX
  if (auto [huge, size] = AlignedWithin(bytes, n, std::uintptr_t{2} << 20); size != 0) {
    (void)::madvise(huge, size, MADV_HUGEPAGE);
  }
#else
  (void)bytes;
  (void)n;
#endif
}

char* MapBytes(std::size_t capacity) {
  void* bytes = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (bytes == MAP_FAILED) return nullptr;
  AdviseHugePages(bytes, capacity);
  return static_cast<char*>(bytes);
}

}  // namespace

void PrepareForFilling(void* bytes, std::size_t n) {
  AdviseHugePages(bytes, n);
  // Linux 5.14 on; older headers lack the name.
#if CCOMMIT_LINUX && defined(MADV_POPULATE_WRITE)
  if (auto [pages, size] = AlignedWithin(bytes, n, PageSize()); size != 0) {
    (void)::madvise(pages, size, MADV_POPULATE_WRITE);
  }
#endif
}

bool ByteBuffer::Reserve(std::size_t n) {
  if (spare() >= n) return true;
  if (n > SIZE_MAX / 2 - size_) return false;
  const std::size_t needed = size_ + n;
  std::size_t wanted = capacity_ < 65536 ? 65536 : capacity_ + std::min(capacity_, kLargestStep);
  if (wanted < needed) wanted = needed;
  if (wanted < kMapAbove) {
    void* grown = std::realloc(data_, wanted);
    if (!grown) return false;
    data_ = static_cast<char*>(grown);
    capacity_ = wanted;
    return true;
  }
  wanted = RoundUpToPage(wanted);
  // Elsewhere a mapping grows by a new one and a copy.
#if CCOMMIT_LINUX
  if (mapped_) {
    void* moved = ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return false;
    data_ = static_cast<char*>(moved);
    capacity_ = wanted;
    return true;
  }
#endif
  char* grown = MapBytes(wanted);
  if (!grown) return false;
  if (size_ != 0) std::memcpy(grown, data_, size_);
  FreeBytes();
  data_ = grown;
  capacity_ = wanted;
  mapped_ = true;
  return true;
}

bool ByteBuffer::Append(const char* bytes, std::size_t n) {
  if (!Reserve(n)) return false;
  std::memcpy(data_ + size_, bytes, n);
  size_ += n;
  return true;
}

void ByteBuffer::FreeBytes() {
  if (mapped_) {
    ::munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
  mapped_ = false;
}

void ByteBuffer::Release() {
  FreeBytes();
  data_ = nullptr;
  size_ = capacity_ = 0;
}

bool WaitUntilReady(int fd, short events) {
  pollfd watch = {fd, events, 0};
  for (;;) {
    if (::poll(&watch, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

namespace {

// A descriptor that an earlier program left non-blocking says "not now", not
// "never": wait until it takes more, as a blocking one would have.
bool Retryable(int fd, int error) {
  if (error == EINTR) return true;
  return (error == EAGAIN || error == EWOULDBLOCK) && WaitUntilReady(fd, POLLOUT);
}

}  // namespace

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      const int error = errno;
      if (Retryable(fd, error)) continue;
      return error;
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
      const int error = errno;
      if (Retryable(fd, error)) continue;
      return error;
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

void Output::Flush() {
  if (fd_ < 0 || pending_.empty()) return;
  WriteAll(fd_, pending_);
  pending_.clear();
}

}  // namespace ccommit
