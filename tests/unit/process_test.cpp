// The process room: finding git on PATH, a child watched the way the line
// editor watches one (polled between keystrokes, never waited for), and
// the bounded capture of its output.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"
#include "process/capture.h"
#include "process/process.h"
#include "support/capture_model.h"
#include "support/process.h"

namespace ccommit {
namespace {

using testing::ScopedTempDir;
using testing::WriteFile;

TEST(LookPathTest, TakesTheFirstExecutableFileInPathOrder) {
  ScopedTempDir dir;
  for (const char* sub : {"a", "b", "c", "d/git"}) std::filesystem::create_directories(dir.path() / sub);
  WriteFile(dir / "a/git", "not executable");
  WriteFile(dir / "b/git", "#!/bin/sh\n", true);
  WriteFile(dir / "c/git", "#!/bin/sh\n", true);
  // "d/git" is a directory and comes first: skipped like the plain file.
  std::string path = dir / "d" + ":" + dir / "a" + "::" + dir / "b/" + ":" + dir / "c";
  Result<std::string> found = LookPath("git", path.c_str());
  ASSERT_TRUE(found.ok()) << found.failure().message;
  EXPECT_EQ(found.value(), dir / "b/git");
}

TEST(LookPathTest, UnsetOrEmptyPathFindsNothing) {
  // Not even the git in the current directory, which an empty entry would name.
  ScopedTempDir dir;
  WriteFile(dir / "git", "#!/bin/sh\n", true);
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    Result<std::string> found = LookPath("git", path);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.failure().message, "exec: \"git\": executable file not found in $PATH");
  }
  std::filesystem::current_path(was);
}

// Polls the child's descriptors and steps it until it is done.
void StepToEnd(Running& child) {
  for (int i = 0; i < 1000 && !child.Step(); ++i) {
    std::vector<pollfd> fds;
    for (int fd : child.fds()) fds.push_back({fd, POLLIN, 0});
    ASSERT_FALSE(fds.empty()) << "nothing to wait on while the child runs";
    ::poll(fds.data(), static_cast<nfds_t>(fds.size()), 5000);
  }
}

TEST(RunningTest, StepTakesWhatIsReadyWithoutWaitingForTheRest) {
  Result<Running> started = Running::Start("/bin/sh", {"sh", "-c", "echo first; sleep 0.3; echo second"});
  ASSERT_TRUE(started.ok()) << started.failure().message;
  Running& child = started.value();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(child.Step());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200)) << "Step waited";
  StepToEnd(child);
  EXPECT_EQ(child.output().head(), "first\nsecond\n");
  EXPECT_TRUE(WIFEXITED(child.status()) && WEXITSTATUS(child.status()) == 0) << child.status();
  EXPECT_TRUE(child.fds().empty());
}

TEST(RunningTest, GoingAwayEndsAChildThatStillRuns) {
  const auto before = std::chrono::steady_clock::now();
  {
    Result<Running> started = Running::Start("/bin/sleep", {"sleep", "30"});
    ASSERT_TRUE(started.ok()) << started.failure().message;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  // Reaped as well: no child of ours is left.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(RunningTest, AFailedExecIsAFailureAndLeavesNothingRunning) {
  Result<Running> started = Running::Start("/nonexistent/git", {"git"});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.failure().message, "fork/exec /nonexistent/git: No such file or directory");
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

struct CaptureRow {
  const char* name;
  std::string output;
  std::size_t read_size;  // how much each read brings at the most
};

class CaptureTest : public ::testing::TestWithParam<CaptureRow> {};

// With limits of a few bytes, so that every way the cuts can fall costs
// nothing: the head and a ring of eight bytes each.
TEST_P(CaptureTest, ShowsTheModelsHeadAndTail) {
  constexpr std::size_t kLimit = 8;
  const CaptureRow& row = GetParam();
  Capture capture(kLimit, kLimit);
  for (std::string_view rest = row.output; !rest.empty();) {
    const std::span<char> space = capture.Space();
    ASSERT_FALSE(space.empty());
    const std::size_t n = std::min({row.read_size, space.size(), rest.size()});
    rest.copy(space.data(), n);
    capture.Filled(n);
    rest.remove_prefix(n);
  }
  std::string shown;
  for (std::string_view piece : capture.TrimmedPieces()) shown += piece;
  EXPECT_EQ(shown, Trim(testing::CaptureModel(row.output, kLimit, kLimit)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaptureTest,
    ::testing::Values(CaptureRow{"Fits", "one\ntwo\nthree\n", 4},
                      CaptureRow{"LinesCutAtBothEnds", "a\nbb\nccc\ndddd\neeeee\nffffff\nggg\nhh\n", 3},
                      CaptureRow{"HeadWithoutALineEnd", "xxxxxxxxxxxx\nyy\nzzz\nend\n", 5},
                      CaptureRow{"TailWithoutALineEnd", "a\nbb\nccc\nyyyyyyyyyyyyyyyyyyyy", 7},
                      CaptureRow{"LineEndPastTheRingsWrap", "head\nxxxxxxxxxxxxxxxxxx\nlast\n", 3},
                      CaptureRow{"OneByteAtATime", "a\nbb\nccc\ndddd\neeeee\nffffff\nggg\nhh\n", 1}),
    [](const ::testing::TestParamInfo<CaptureRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ccommit
