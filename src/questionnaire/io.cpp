#include "questionnaire/io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ccommit {

void Output::Flush() {
  if (fd_ < 0 || pending_.empty()) return;
  WriteAll(fd_, pending_);
  pending_.clear();
}

bool InputReader::Fill() {
  begin_ = end_ = 0;
  while (!ended_) {
    ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n > 0) {
      end_ = static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // A read error is taken as the end of input: there is nothing more to
    // read either way.
    ended_ = true;
  }
  return false;
}

bool InputReader::ReadLine(std::string& line) {
  line.clear();
  bool got_any = false;
  while (begin_ < end_ || Fill()) {
    got_any = true;
    const char* start = buffer_ + begin_;
    std::size_t available = end_ - begin_;
    const void* lf = std::memchr(start, '\n', available);
    std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : available;
    begin_ += take;
    if (lf && long_line_.size() == 0) {
      line.assign(start, take);
      return true;
    }
    if (!long_line_.Append(start, take)) {
      // Out of memory for a gathered line: the bytes still go to the caller.
      line.append(long_line_.view()).append(start, take);
      long_line_.Release();
    }
    if (lf) break;
  }
  if (long_line_.size() != 0) {
    line.append(long_line_.view());
    long_line_.Release();
  }
  return got_any;
}

}  // namespace ccommit
