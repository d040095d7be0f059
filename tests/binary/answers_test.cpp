// What a script or a user relies on about answers and output, end to end:
// answers reach git whole however they arrive, prompts show before ccommit
// waits, a lost answer is never committed as absent, git's output is kept
// within its bound the way the user is told, and the message file is private
// from the moment it exists.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process/process.h"
#include "support/capture_model.h"
#include "support/fake_git.h"
#include "support/process.h"
#include "support/transcript.h"

namespace ccommit::testing {
namespace {

// A body of `n` bytes with no line feed and nothing to trim at its ends.
std::string LongBody(std::size_t n) {
  std::string body;
  for (std::size_t i = 0; body.size() < n; ++i) body.push_back(static_cast<char>('a' + i % 26));
  return body;
}

// How the answers are cut into the pieces a writer sends down the pipe.
struct PipedCase {
  std::string name;
  std::vector<std::size_t> cuts;  // offsets into the whole input
};

class PipedAnswersTest : public ::testing::TestWithParam<PipedCase> {};

TEST_P(PipedAnswersTest, AnswersAfterALongBodyArriveIntact) {
  const std::string body = LongBody(10000);
  const std::string input = "2\ncore\nfix crash\n" + body + "\nold api\n#12\n";
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (std::size_t cut : GetParam().cuts) {
    pieces.push_back(input.substr(from, cut - from));
    from = cut;
  }
  pieces.push_back(input.substr(from));
  FakeGitRun run;
  run.spec.input_steps = pieces;
  run.spec.step_delay_ms = 20;
  ProcessResult r = run.Run({}, "");
  ASSERT_EQ(r.exit_code(), 0) << r.out;
  EXPECT_TRUE(run.message() == "fix(core): fix crash\n\n" + body + "\n\nBREAKING CHANGE: old api\n\nCloses fix #12")
      << run.message().substr(0, 200);
  EXPECT_EQ(ListDir(run.tmp()), std::vector<std::string>{});
}

constexpr std::size_t kBodyStart = 17;  // "2\ncore\nfix crash\n"
INSTANTIATE_TEST_SUITE_P(
    Table, PipedAnswersTest,
    ::testing::Values(PipedCase{"AllAtOnce", {}}, PipedCase{"CutInsideTheBody", {kBodyStart + 5000}},
                      PipedCase{"CutJustAfterTheBody", {kBodyStart + 10001}},
                      PipedCase{"CutInEveryAnswer",
                                {1, 4, 12, kBodyStart + 4096, kBodyStart + 10003, kBodyStart + 10010}}),
    [](const auto& row) { return row.param.name; });

TEST(PromptTest, APromptIsOnScreenWhileItsAnswerHasOnlyPartlyArrived) {
  // The writer sends half of the scope's line and then waits far longer
  // than the test does: the scope's prompt must be out before that.
  FakeGitRun run;
  run.spec.argv = {CcommitBinary()};
  run.spec.input_steps = {"2\nco", "re\nfix crash\n\n\n\n"};
  run.spec.step_delay_ms = 60'000;
  run.spec.stdout_pipe = true;
  Process ccommit(run.spec);
  std::string seen;
  EXPECT_TRUE(ReadUntil(ccommit.stdout_read(), kMenu + kPromptList[0] + "\n" + kPromptList[1], seen)) << seen;
  ::kill(ccommit.pid(), SIGTERM);
  ccommit.Wait(10);
}

// The answer that does not fit, and how it comes.
struct MemoryCase {
  std::string name;
  int huge_answer;  // 3: body, 4: breaking change, 5: closes
  bool from_pipe;
};

class OutOfMemoryTest : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(OutOfMemoryTest, AnOptionalAnswerTooLargeForMemoryCommitsNothing) {
  const MemoryCase& c = GetParam();
  std::vector<std::string> answers = {"1", "ui", "add menu", "", "", ""};
  answers[static_cast<std::size_t>(c.huge_answer)] = std::string(std::size_t{96} << 20, 'x');
  std::string input;
  for (const std::string& answer : answers) input += answer + "\n";
  FakeGitRun run;
  run.spec.address_space_limit = 48'000'000;
  if (c.from_pipe) run.spec.input_steps = {input};
  ProcessResult r = run.Run({}, c.from_pipe ? "" : input);
  EXPECT_EQ(r.exit_code(), 3) << LastLine(r.out).substr(0, 200);
  EXPECT_EQ(LastLine(r.out), kOutOfMemory);
  EXPECT_FALSE(run.git_ran());
  EXPECT_EQ(ListDir(run.tmp()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, OutOfMemoryTest,
                         ::testing::Values(MemoryCase{"BodyFromAFile", 3, false},
                                           MemoryCase{"BreakingChangeFromAFile", 4, false},
                                           MemoryCase{"ClosesFromAFile", 5, false},
                                           MemoryCase{"ClosesFromAPipe", 5, true}),
                         [](const auto& row) { return row.param.name; });

TEST(PromptTest, EveryBatchedPromptIsOutWhenASignalEndsTheRunWhileGitRuns) {
  FakeGitRun run;
  run.ReplaceGit(
      "#!/bin/sh\necho $$ > \"$FAKE_GIT_LOG/started.tmp\"\nmv \"$FAKE_GIT_LOG/started.tmp\" "
      "\"$FAKE_GIT_LOG/started\"\nwhile [ ! -e \"$FAKE_GIT_LOG/sent\" ]; do sleep 0.01; done\n");
  run.spec.argv = {CcommitBinary()};
  run.spec.input = "2\ncore\nfix crash\n\n\n\n";
  ProcessResult r;
  {
    Process ccommit(run.spec);
    ASSERT_TRUE(WaitForFile(run.log_path("started"))) << "git never started";
    ::kill(ccommit.pid(), SIGTERM);
    WriteFile(run.log_path("sent"), "");
    r = ccommit.Wait(10);
  }
  EXPECT_EQ(r.term_signal(), SIGTERM);
  EXPECT_EQ(r.out, kMenu + kPrompts);
  EXPECT_EQ(ListDir(run.tmp()), std::vector<std::string>{});
}

// What ccommit shows of `output` once it is past the bound, the relay's
// trimming of the end included (it puts back one line feed).
std::string ShownPastTheBound(const std::string& output) {
  std::string shown = CaptureModel(output, std::size_t{32} << 20, std::size_t{32} << 20);
  while (!shown.empty() && shown.back() == '\n') shown.pop_back();
  return shown + "\n";
}

// One flood through the built binary, past the real bound: a head with no
// line end at all (kept whole, the left-out line on a line of its own after
// it), then lines, so that the tail is cut after its first line end.  How
// the cuts fall for every other shape is the capture's own table, with
// small limits (tests/unit/process_test.cpp).
TEST(OutputBoundTest, AFloodPastTheBoundKeepsTheHeadAndTheLastLines) {
  const std::string git = "head -c 40000000 /dev/zero | tr '\\0' x\nseq 1 4000000\n";
  FakeGitRun run;
  run.ReplaceGit("#!/bin/sh\n" + git);
  run.spec.argv = {CcommitBinary()};
  run.spec.input = "1\nui\nadd menu\n\n\n\n";
  ProcessResult r = RunProcess(run.spec);
  ASSERT_EQ(r.exit_code(), 0);
  ASSERT_EQ(r.out.compare(0, kMenu.size() + kPrompts.size(), kMenu + kPrompts), 0);
  const std::string shown = r.out.substr(kMenu.size() + kPrompts.size());

  ProcessSpec same{.argv = {"/bin/sh", "-c", git}};
  const std::string printed = RunProcess(same).out;
  ASSERT_GT(printed.size(), std::size_t{64} << 20) << "the flood must pass the bound";
  ASSERT_GT(printed.find('\n'), std::size_t{32} << 20) << "the head must hold no line end";
  const std::string expected = ShownPastTheBound(printed);
  EXPECT_EQ(shown.size(), expected.size());
  EXPECT_TRUE(shown == expected) << "differs from byte "
                                 << std::mismatch(shown.begin(), shown.end(), expected.begin(), expected.end()).first -
                                        shown.begin();
}

// A script's answers file past 2 GiB is still a file: each run leaves its
// offset right after the lines it used, so the next run gets its own (a
// build without 64-bit offsets takes such a file for a stream).
TEST(AnswersFileTest, TwoRunsShareAnAnswersFileLargerThan2GiB) {
  FakeGitRun run;
  run.ReplaceGit(
      "#!/bin/sh\nfor a; do f=$a; done\ncat \"$f\" >> \"$FAKE_GIT_LOG/messages\"\n"
      "echo -- >> \"$FAKE_GIT_LOG/messages\"\n");
  const std::string answers = "1\nui\nadd menu\n\n\n\n2\ncore\nfix crash\n\n\n#12\n";
  const std::string file = run.log_path("answers").string();
  WriteFile(file, answers);
  ASSERT_EQ(::truncate(file.c_str(), off_t{3} << 30), 0) << "a sparse 3 GiB file";
  run.spec.argv = {"/bin/sh", "-c", "{ \"$0\" && \"$0\"; } < \"$1\"", CcommitBinary(), file};
  ProcessResult r = RunProcess(run.spec);
  ::unlink(file.c_str());
  ASSERT_EQ(r.exit_code(), 0) << LastLine(r.out);
  const std::string first = "feat(ui): add menu\n\n--\n";
  const std::string second = "fix(core): fix crash\n\nCloses fix #12--\n";
  EXPECT_EQ(run.log("messages"), first + second);
}

// The create call itself asks for 0600 (no wider file that is narrowed
// later), with a umask that would let a wider mode through.  Only ccommit is
// traced: what git does with the file is its own.
TEST(MessageFileTest, IsCreatedPrivateFromTheStart) {
  Result<std::string> strace = LookPath("strace", std::getenv("PATH"));
  if (!strace.ok()) GTEST_SKIP() << "needs strace";
  FakeGitRun run;
  const std::string trace = run.log_path("trace");
  run.spec.umask = 0;
  run.spec.argv = {strace.value(), "-qq", "-o", trace, "-e", "trace=open,openat,creat,chmod,fchmod,fchmodat",
                   CcommitBinary()};
  run.spec.input = "1\nui\nadd menu\n\n\n\n";
  ProcessResult r = RunProcess(run.spec);
  ASSERT_EQ(r.exit_code(), 0) << r.err;
  ASSERT_EQ(run.message(), "feat(ui): add menu\n\n");
  std::istringstream lines(ReadFile(trace));
  int creates = 0;
  for (std::string line; std::getline(lines, line);) {
    // Bits a strict umask took may be given back, never more than 0600.
    if (line.find("chmod") != std::string::npos) {
      EXPECT_NE(line.find(", 0600)"), std::string::npos) << line;
    }
    if (line.find("git_commit_") == std::string::npos || line.find("O_CREAT") == std::string::npos) continue;
    EXPECT_TRUE(std::regex_search(line, std::regex("O_EXCL.*, 0600\\) = [0-9]+$"))) << line;
    ++creates;
  }
  EXPECT_EQ(creates, 1);
}

}  // namespace
}  // namespace ccommit::testing
