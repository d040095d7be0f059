// The private message file: created exclusively with mode 0600, registered
// so that a signal or exit removes it, and removed when the owner goes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/base.h"

namespace ccommit {

class TempFile {
 public:
  // Fills `length` bytes with random numbers; 0, or -1 with errno set.  The
  // system's entropy source unless a test needs to know the names drawn.
  using NumberSource = int (*)(void* buffer, std::size_t length);

  // Creates "<dir>/git_commit_<random u32>", drawing a new number only when
  // the name is taken, up to 10000 times.  `dir` is $TMPDIR or /tmp.
  static Result<TempFile> Create(std::string_view dir);
  static Result<TempFile> Create(std::string_view dir, NumberSource draw);

  TempFile(TempFile&& other) noexcept : fd_(std::move(other.fd_)), path_(std::exchange(other.path_, {})) {}
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { Remove(); }

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

  // Closes, then deletes; both are tried and neither failure is reported.
  void Remove();

 private:
  TempFile(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  Fd fd_;
  std::string path_;  // empty once removed or moved from
};

// $TMPDIR when set and not empty, else /tmp; a relative one is made
// absolute, since git may change directory before it reads the file.
std::string TempDirectory();

}  // namespace ccommit
