// Fuzzes the buffered line reader.  The input is served to an InputReader
// through a descriptor and read back with ReadLine until it returns false:
// the lines must put the input back together exactly, every line but the
// last must end with its only line feed, and the reader must report the end.
//
// The first byte picks how the bytes arrive, so that lines cross the 4096-byte
// buffer in different places; the rest is the input:
//   mode 0: a regular file, read in whole buffers;
//   mode 1: a pipe written in small pieces of 1 to 64 bytes;
//   mode 2: a pipe written in pieces of 4094 to 4098 bytes;
//   mode 3: a pipe written in one go.
// With a pipe the pieces can still merge, so these only vary the pattern.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "questionnaire/io.h"
#include "utf8_check.h"

namespace {

int scratch_fd = -1;  // the unlinked file behind mode 0, reused by every run

// Writes `bytes` in pieces of at most `piece` bytes.  Stops quietly when the
// reader has gone (EPIPE), which a failed check below will have explained.
void WritePieces(int fd, std::string_view bytes, std::size_t piece) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), std::min(piece, bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::vector<std::string> ReadAllLines(int fd, std::size_t limit) {
  ccommit::InputReader reader(fd);
  std::vector<std::string> lines;
  std::size_t total = 0;
  std::string line = "stale";
  while (reader.ReadLine(line)) {
    FUZZ_CHECK(!line.empty());
    total += line.size();
    FUZZ_CHECK(total <= limit);
    lines.push_back(line);
    line = "stale";
  }
  FUZZ_CHECK(line.empty());
  FUZZ_CHECK(reader.ended());
  // Once ended, it stays ended.
  line = "stale";
  FUZZ_CHECK(!reader.ReadLine(line));
  FUZZ_CHECK(line.empty());
  FUZZ_CHECK(reader.ended());
  return lines;
}

std::vector<std::string> ReadFromFile(std::string_view input) {
  FUZZ_CHECK(::ftruncate(scratch_fd, 0) == 0);
  FUZZ_CHECK(::lseek(scratch_fd, 0, SEEK_SET) == 0);
  WritePieces(scratch_fd, input, input.size() + 1);
  FUZZ_CHECK(::lseek(scratch_fd, 0, SEEK_SET) == 0);
  return ReadAllLines(scratch_fd, input.size());
}

std::vector<std::string> ReadFromPipe(std::string_view input, std::size_t piece) {
  int ends[2];
  FUZZ_CHECK(::pipe(ends) == 0);
  std::thread writer([&] {
    WritePieces(ends[1], input, piece);
    ::close(ends[1]);
  });
  std::vector<std::string> lines = ReadAllLines(ends[0], input.size());
  ::close(ends[0]);
  writer.join();
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A reader that stops early must not kill the run through the writer.
  (void)std::signal(SIGPIPE, SIG_IGN);
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/ccommit-fuzz-reader.XXXXXX";
  scratch_fd = ::mkstemp(path.data());
  FUZZ_CHECK(scratch_fd >= 0);
  ::unlink(path.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const unsigned mode_byte = size > 0 ? data[0] : 0;
  std::string_view input;
  if (size > 0) input = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::vector<std::string> lines;
  switch (mode_byte % 4) {
    case 0: lines = ReadFromFile(input); break;
    case 1: lines = ReadFromPipe(input, (mode_byte >> 2) + 1); break;
    case 2: lines = ReadFromPipe(input, 4094 + (mode_byte >> 2) % 5); break;
    default: lines = ReadFromPipe(input, input.size() + 1); break;
  }

  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::size_t lf = line.find('\n');
    // A line feed, if any, is the line's last byte; only the last line may
    // lack one.
    FUZZ_CHECK(lf == std::string::npos || lf == line.size() - 1);
    FUZZ_CHECK(i + 1 == lines.size() || lf != std::string::npos);
    joined += line;
  }
  FUZZ_CHECK(joined == input);
  return 0;
}
