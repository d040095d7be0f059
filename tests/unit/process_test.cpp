// A child run through the process room, watched the way the line editor
// watches one: polled between keystrokes, never waited for.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include <chrono>
#include <vector>

#include "process/process.h"

namespace ccommit::process {
namespace {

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

}  // namespace
}  // namespace ccommit::process
