#include "questionnaire/io.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace ccommit {

namespace {

// A long line from a file is found with reads this large, then read straight
// into the answer in one go; from a stream it is read in steps of the size
// of a pipe's buffer.
constexpr std::size_t kScanStep = std::size_t{64} << 10;
constexpr std::size_t kStreamStep = std::size_t{64} << 10;

// How many of the `n` bytes at `start` make up a line, its line feed
// included; 0 when they hold no line feed.
std::size_t LineLength(const char* start, std::size_t n) {
  const void* lf = std::memchr(start, '\n', n);
  return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : 0;
}

}  // namespace

std::size_t InputReader::ReadSome(char* into, std::size_t n) {
  while (!ended_) {
    ssize_t got = ::read(fd_, into, n);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got < 0 && errno == EINTR) continue;
    // An input left non-blocking by an earlier program has simply nothing
    // yet: wait for it, as a blocking read would.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitUntilReady(fd_, POLLIN)) continue;
    // A read error is taken as the end of input: there is nothing more to
    // read either way.
    ended_ = true;
  }
  return 0;
}

bool InputReader::Refill() {
  begin_ = end_ = 0;
  if (spill_begin_ < spill_.size()) {
    const std::size_t n = std::min(kBufferSize, spill_.size() - spill_begin_);
    std::memcpy(buffer_, spill_.data() + spill_begin_, n);
    spill_begin_ += n;
    if (spill_begin_ == spill_.size()) {
      spill_.Release();
      spill_begin_ = 0;
    }
    end_ = n;
    return true;
  }
  end_ = ReadSome(buffer_, sizeof buffer_);
  return end_ != 0;
}

InputReader::Kind InputReader::kind() {
  if (kind_ == Kind::kUnknown) {
    struct stat info {};
    const bool file = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && ::lseek(fd_, 0, SEEK_CUR) >= 0;
    kind_ = file ? Kind::kRegularFile : Kind::kStream;
  }
  return kind_;
}

bool InputReader::ReadLine(std::string& line) {
  line.clear();
  if (begin_ == end_ && !Refill()) return false;
  try {
    if (const std::size_t take = LineLength(buffer_ + begin_, end_ - begin_)) {
      line.assign(buffer_ + begin_, take);
      begin_ += take;
      return true;
    }
    ReadLongLine(line);
  } catch (const std::bad_alloc&) {
    std::string().swap(line);
    out_of_memory_ = ended_ = true;
    spill_.Release();
    spill_begin_ = begin_ = end_ = 0;
  }
  return true;
}

void InputReader::ReadLongLine(std::string& line) {
  if (kind() == Kind::kRegularFile) {
    ReadLongLineFromFile(line);
  } else {
    ReadLongLineFromStream(line);
  }
}

// A file can be read twice: once to find where the line ends, then straight
// into an answer of exactly that size, so that a huge answer is neither
// copied as it grows nor held twice.
void InputReader::ReadLongLineFromFile(std::string& line) {
  // Scanned through one small buffer that stays in the cache and costs no
  // page faults after its first use.
  static char scan[kScanStep];
  std::size_t scanned = 0;  // bytes read past the buffer
  std::size_t rest = 0;     // of those, the ones that belong to the line
  for (;;) {
    const std::size_t n = ReadSome(scan, sizeof scan);
    if (n == 0) {
      rest = scanned;
      break;
    }
    if (const std::size_t take = LineLength(scan, n)) {
      rest = scanned + take;
      scanned += n;
      break;
    }
    scanned += n;
  }
  const std::size_t buffered = end_ - begin_;
  if (scanned != 0 && ::lseek(fd_, -static_cast<off_t>(scanned), SEEK_CUR) < 0) {
    ended_ = true;  // the bytes are gone; take what the buffer holds
    rest = 0;
  }
  line.reserve(buffered + rest);
  PrepareForFilling(line.data(), line.capacity());
  line.resize(buffered + rest);
  std::memcpy(line.data(), buffer_ + begin_, buffered);
  begin_ = end_ = 0;
  const bool was_ended = ended_;
  ended_ = false;
  std::size_t done = 0;
  while (done < rest) {
    const std::size_t n = ReadSome(line.data() + buffered + done, rest - done);
    if (n == 0) break;  // the file shrank meanwhile
    done += n;
  }
  line.resize(buffered + done);
  ended_ = ended_ || was_ended;
}

// A stream is read once: the line grows in a buffer that moves pages as it
// grows and is copied once, into the answer.
void InputReader::ReadLongLineFromStream(std::string& line) {
  ByteBuffer gathered;
  if (!gathered.Append(buffer_ + begin_, end_ - begin_)) throw std::bad_alloc();
  begin_ = end_ = 0;
  // What a spill holds was read ahead of everything in the descriptor.
  while (spill_begin_ < spill_.size()) {
    const char* start = spill_.data() + spill_begin_;
    const std::size_t available = spill_.size() - spill_begin_;
    const std::size_t line_length = LineLength(start, available);
    const std::size_t take = line_length ? line_length : available;
    if (!gathered.Append(start, take)) throw std::bad_alloc();
    spill_begin_ += take;
    if (line_length) break;
  }
  const bool complete = gathered.size() != 0 && gathered.view().back() == '\n';
  if (spill_begin_ == spill_.size()) {
    spill_.Release();
    spill_begin_ = 0;
  }
  while (!complete) {
    if (!gathered.Reserve(kStreamStep)) throw std::bad_alloc();
    char* start = gathered.end();
    const std::size_t n = ReadSome(start, kStreamStep);
    if (n == 0) break;
    const std::size_t take = LineLength(start, n);
    if (take == 0) {
      gathered.Filled(n);
      continue;
    }
    gathered.Filled(take);
    if (n > take && !spill_.Append(start + take, n - take)) throw std::bad_alloc();
    break;
  }
  line.reserve(gathered.size());
  PrepareForFilling(line.data(), line.capacity());
  line.assign(gathered.view());
}

bool InputReader::HasBufferedLine() const {
  if (begin_ != end_) return LineLength(buffer_ + begin_, end_ - begin_) != 0;
  return spill_begin_ < spill_.size() && LineLength(spill_.data() + spill_begin_, spill_.size() - spill_begin_) != 0;
}

void InputReader::GiveBackReadAhead() {
  const std::size_t unused = end_ - begin_;
  if (unused == 0 || kind() != Kind::kRegularFile) return;
  if (::lseek(fd_, -static_cast<off_t>(unused), SEEK_CUR) >= 0) begin_ = end_ = 0;
}

}  // namespace ccommit
