// The base room: trimming and UTF-8 decoding, and whole writes through a
// pipe that takes them in bits (a reader that lags, and a timer whose signal
// cuts blocked writes short: no SA_RESTART).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/base.h"

namespace ccommit {
namespace {

struct TrimCase {
  std::string text;
  std::string trimmed;
};

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(Trim(GetParam().text), GetParam().trimmed);
  std::string in_place = GetParam().text;
  TrimInPlace(in_place);
  EXPECT_EQ(in_place, GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrimTest,
    ::testing::Values(TrimCase{"", ""}, TrimCase{"  \t\n", ""}, TrimCase{" core ", "core"},
                      TrimCase{"\t\v\f\rcore\r\n", "core"}, TrimCase{"a  b\t c", "a  b\t c"},
                      // U+3000, U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F.
                      TrimCase{"\xE3\x80\x80范围\xE3\x80\x80", "范围"}, TrimCase{"\xC2\x85x\xC2\x85", "x"},
                      TrimCase{"\xC2\xA0x\xC2\xA0", "x"}, TrimCase{"\xE1\x9A\x80x\xE2\x80\x80", "x"},
                      TrimCase{"\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x80\xA9", "x"},
                      TrimCase{"\xE2\x80\xAFx\xE2\x81\x9F", "x"}, TrimCase{"\xE3\x80\x80 \t\xC2\xA0", ""},
                      // Not white space: zero-width space, BOM, U+180E, NUL, a lone byte of a space.
                      TrimCase{"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
                      TrimCase{"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"}, TrimCase{"\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},
                      TrimCase{std::string("\0x\0", 3), std::string("\0x\0", 3)}, TrimCase{" \x85 ", "\x85"},
                      TrimCase{"\xA0x", "\xA0x"},
                      // Invalid UTF-8 is kept; a real space after it still goes.
                      TrimCase{" \xFF\xE3\x80 ", "\xFF\xE3\x80"}, TrimCase{"\xE3\xE3\x80\x80", "\xE3"},
                      // Inner ideographic space stays.
                      TrimCase{"修复\xE3\x80\x80崩溃", "修复\xE3\x80\x80崩溃"}));

struct Utf8Case {
  std::string bytes;
  int length;  // as DecodeUtf8 returns it
  char32_t cp = 0;
};

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, DecodesOnlyValidCharacters) {
  char32_t cp = 0;
  EXPECT_EQ(DecodeUtf8(GetParam().bytes, cp), GetParam().length);
  if (GetParam().length > 0) {
    EXPECT_EQ(cp, GetParam().cp);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Test,
    ::testing::Values(Utf8Case{"a", 1, 'a'}, Utf8Case{"\xC3\xA9", 2, 0xE9}, Utf8Case{"\xE6\xA0\xB8", 3, 0x6838},
                      Utf8Case{"\xF0\x9F\x98\x80", 4, 0x1F600}, Utf8Case{"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
                      Utf8Case{"", 0}, Utf8Case{"\xE6\xA0", 0}, Utf8Case{"\xF0\x9F", 0}, Utf8Case{"\x80", -1},
                      Utf8Case{"\xFF", -1}, Utf8Case{"\xC0\x80", -1}, Utf8Case{"\xC1\xBF", -1},
                      Utf8Case{"\xE0\x80\x80", -1}, Utf8Case{"\xED\xA0\x80", -1}, Utf8Case{"\xF0\x80\x80\x80", -1},
                      Utf8Case{"\xF4\x90\x80\x80", -1}, Utf8Case{"\xF5\x80\x80\x80", -1},
                      Utf8Case{"\xE6"
                               "a",
                               -1}));

volatile sig_atomic_t ticks = 0;
void OnTick(int) {
  ticks = ticks + 1;
}

// Interrupts this thread every 100 microseconds while it lives.
class Ticker {
 public:
  Ticker() {
    struct sigaction action {};
    action.sa_handler = OnTick;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, &saved_);
    struct itimerval every {
      {0, 100}, { 0, 100 }
    };
    ::setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~Ticker() {
    struct itimerval off {};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &saved_, nullptr);
  }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  struct sigaction saved_ {};
};

// Reads to the end, or until more than `expected` bytes came: a writer that
// resends forever then sees its pipe break instead of hanging the test.
std::string ReadInSmallBites(int fd, std::size_t expected) {
  std::string got;
  char bite[997];
  while (got.size() <= expected) {
    ssize_t n = ::read(fd, bite, sizeof bite);
    if (n > 0) {
      got.append(bite, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return got;
}

struct PiecesCase {
  std::string name;
  std::vector<std::size_t> sizes;  // of the pieces, in order
};

class InterruptedWriteAllTest : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(InterruptedWriteAllTest, ShortWritesGoOnWhereTheyStopped) {
  // Bytes that never repeat within a page, so a piece resent or skipped shows.
  std::string bytes;
  std::vector<std::string_view> pieces;
  for (std::size_t size : GetParam().sizes) bytes.append(size, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  for (std::size_t at = 0, i = 0; i < GetParam().sizes.size(); at += GetParam().sizes[i++]) {
    pieces.emplace_back(bytes.data() + at, GetParam().sizes[i]);
  }

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The reader must never take the timer's signal: only the writer is cut short.
  sigset_t alarm, previous;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ::pthread_sigmask(SIG_BLOCK, &alarm, &previous);
  std::string got;
  std::thread reader([&] { got = ReadInSmallBites(fds[0], bytes.size()); });
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  struct sigaction ignore {
  }, saved_pipe{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved_pipe);
  int error;
  ticks = 0;
  {
    Ticker ticker;
    error = WriteAll(fds[1], pieces);
  }
  ::close(fds[1]);
  reader.join();
  ::sigaction(SIGPIPE, &saved_pipe, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_GT(ticks, 0) << "the timer never cut in";
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes) << "bytes differ";
}

std::vector<std::size_t> Sizes(std::size_t count, std::size_t first, std::size_t step, std::size_t modulo) {
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < count; ++i) sizes.push_back((first + i * step) % modulo);
  return sizes;
}

INSTANTIATE_TEST_SUITE_P(Table, InterruptedWriteAllTest,
                         ::testing::Values(PiecesCase{"OneLargePiece", {std::size_t{4} << 20}},
                                           PiecesCase{"ManySmallPiecesSomeEmpty", Sizes(5000, 0, 97, 1021)},
                                           PiecesCase{"PiecesLargerThanThePipe", Sizes(40, 65536, 40961, 300000)}),
                         [](const ::testing::TestParamInfo<PiecesCase>& row) { return row.param.name; });

TEST(WriteAllTest, WritesManyPiecesOfAnySizeInOrder) {
  // More pieces than one system call takes, empty ones among them, and one
  // larger than a pipe holds.
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i)
    texts.push_back(std::string(static_cast<std::size_t>(i % 7) * 3, static_cast<char>('a' + i % 26)));
  texts.push_back(std::string(300000, 'z'));
  texts.push_back("end");
  std::vector<std::string_view> pieces(texts.begin(), texts.end());
  std::string expected;
  for (const std::string& t : texts) expected += t;

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string got;
  std::thread reader([&] {
    char buffer[1000];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  });
  EXPECT_EQ(WriteAll(fds[1], pieces), 0);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace ccommit
