// The binary against a real git repository.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>

#include "process/process.h"
#include "support/process.h"

namespace ccommit::testing {
namespace {

// A fixture that runs the real git and the ccommit binary against one throwaway directory holding
// a home, a repository and a TMPDIR. Each test is skipped when no git is found on PATH.
class RealGitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> found = LookPath("git", std::getenv("PATH"));
    if (!found.ok()) GTEST_SKIP() << "git is not installed";
    git_ = found.value();
    std::filesystem::create_directory(dir_.path() / "home");
    std::filesystem::create_directory(dir_.path() / "repo");
    std::filesystem::create_directory(dir_.path() / "tmp");
    // The environment starts from IsolatedGitEnv. It then pins HOME and TMPDIR inside the temp
    // directory and sets LC_ALL=C. Every git and ccommit run uses it, so TmpFiles sees any message
    // file a run leaves behind, and git's messages come out in the C locale that the tests match
    // against.
    env_ = IsolatedGitEnv();
    env_.insert({{"HOME", dir_ / "home"}, {"TMPDIR", dir_ / "tmp"}, {"LC_ALL", "C"}});
    // Naming the branch fixes the branch name the repository starts on.
    Git({"init", "-q", "-b", "main"});
  }

  // args is taken by value so the git path can be put in front of it. Every call runs inside
  // repo().
  ProcessResult Git(std::vector<std::string> args) {
    args.insert(args.begin(), git_);
    return RunProcess({.argv = args, .env = env_, .cwd = repo()});
  }

  // `input` goes to ccommit's stdin and holds the answers to its prompts, one per line.
  ProcessResult Ccommit(std::vector<std::string> args, const std::string& input) {
    args.insert(args.begin(), CcommitBinary());
    return RunProcess({.argv = args, .input = input, .env = env_, .cwd = repo()});
  }

  void Stage(const std::string& name, const std::string& content) {
    WriteFile(repo() / name, content);
    // In a void helper a failed ASSERT only returns from Stage, not from the test that called it.
    ASSERT_EQ(Git({"add", name}).exit_code(), 0);
  }

  // The message as git stored it (log adds one line feed after %B).
  std::string LastMessage() { return Git({"log", "-1", "--format=%B"}).out; }
  std::filesystem::path repo() const { return dir_.path() / "repo"; }
  // Lists the names in TMPDIR. Each test that checks it expects an empty list, meaning the message
  // file was removed.
  std::vector<std::string> TmpFiles() const { return ListDir(dir_.path() / "tmp"); }

  ScopedTempDir dir_;
  std::string git_;
  std::map<std::string, std::optional<std::string>> env_;
};

TEST_F(RealGitTest, TheCommitLandsWithTheMessage) {
  Stage("a.txt", "a\n");
  // The answers are type, scope, subject, body, breaking change and issue. fix/core/"fix
  // crash"/b/x/#12 become the header "fix(core): fix crash", the body "b", "BREAKING CHANGE: x"
  // and "Closes fix #12".
  ProcessResult r = Ccommit({}, "fix\ncore\nfix crash\nb\nx\n#12\n");
  ASSERT_EQ(r.exit_code(), 0) << r.out;
  // ccommit relays git's summary line, which ends with the commit's header.
  EXPECT_NE(r.out.find("] fix(core): fix crash\n"), std::string::npos) << r.out;
  EXPECT_EQ(LastMessage(), "fix(core): fix crash\n\nb\n\nBREAKING CHANGE: x\n\nCloses fix #12\n\n");
  EXPECT_EQ(TmpFiles(), std::vector<std::string>{});
}

TEST_F(RealGitTest, NothingToCommitIsRelayedAndTheRunStillSucceeds) {
  Stage("a.txt", "a\n");
  ASSERT_EQ(Ccommit({}, "1\nui\nadd menu\n\n\n\n").exit_code(), 0);
  ProcessResult r = Ccommit({}, "1\nui\nagain\n\n\n\n");
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_NE(r.out.find("nothing to commit"), std::string::npos) << r.out;
  // The relayed output ends in exactly one line feed: the last character is '\n' and the one
  // before it is not.
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_NE(r.out[r.out.size() - 2], '\n') << "git's output is trimmed";
  EXPECT_EQ(LastMessage(), "feat(ui): add menu\n\n");
  EXPECT_EQ(TmpFiles(), std::vector<std::string>{});
}

TEST_F(RealGitTest, AmendRewritesTheLastMessage) {
  Stage("a.txt", "a\n");
  ASSERT_EQ(Ccommit({}, "1\nui\nadd menu\n\n\n\n").exit_code(), 0);
  // The issue answer "#3" still becomes "Closes fix #3" under the docs type. The count of 1 from
  // rev-list shows the first commit was rewritten, not followed by a second.
  ProcessResult r = Ccommit({"-amend"}, "docs\nreadme\ntypo\n\n\n#3\n");
  ASSERT_EQ(r.exit_code(), 0) << r.out;
  EXPECT_EQ(LastMessage(), "docs(readme): typo\n\nCloses fix #3\n\n");
  EXPECT_EQ(Git({"rev-list", "--count", "HEAD"}).out, "1\n");
}

// A daemon or job runner may start ccommit with SIGCHLD ignored; git must
// still be able to wait for its hooks.
TEST_F(RealGitTest, HooksRunUnderACallerThatIgnoresChildSignals) {
  Stage("a.txt", "a\n");
  const std::filesystem::path hooks = repo() / ".git" / "hooks";
  // Each hook appends its own name to one log. The expected content shows both hooks ran,
  // pre-commit before commit-msg.
  WriteFile(hooks / "pre-commit", "#!/bin/sh\necho pre-commit >> .git/hooks.log\n", true);
  WriteFile(hooks / "commit-msg", "#!/bin/sh\necho commit-msg >> .git/hooks.log\n", true);
  // The same run as Ccommit(), with SIGCHLD ignored in the process that starts.
  ProcessResult r = RunProcess({.argv = {CcommitBinary()},
                                .input = "1\nui\nadd menu\n\n\n\n",
                                .env = env_,
                                .cwd = repo(),
                                .ignored_signals = {SIGCHLD}});
  ASSERT_EQ(r.exit_code(), 0) << r.out;
  EXPECT_EQ(LastMessage(), "feat(ui): add menu\n\n") << r.out;
  EXPECT_EQ(ReadFile(repo() / ".git" / "hooks.log"), "pre-commit\ncommit-msg\n");
  EXPECT_EQ(TmpFiles(), std::vector<std::string>{});
}

// git moves to the work tree before it reads the file, so a relative TMPDIR
// must reach it as an absolute path.
TEST_F(RealGitTest, RelativeTmpdirWithTheWorkTreeElsewhere) {
  Stage("a.txt", "a\n");
  // ccommit starts in a directory outside the repository. GIT_DIR and GIT_WORK_TREE point git back
  // at it.
  const std::filesystem::path elsewhere = dir_.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere / "tmp");
  std::map<std::string, std::optional<std::string>> env = env_;
  env["TMPDIR"] = "tmp";
  env["GIT_DIR"] = (repo() / ".git").string();
  env["GIT_WORK_TREE"] = repo().string();
  ProcessResult r =
      RunProcess({.argv = {CcommitBinary()}, .input = "1\nui\nadd menu\n\n\n\n", .env = env, .cwd = elsewhere});
  ASSERT_EQ(r.exit_code(), 0) << r.out;
  EXPECT_EQ(LastMessage(), "feat(ui): add menu\n\n") << r.out;
  EXPECT_EQ(ListDir(elsewhere / "tmp"), std::vector<std::string>{});
}

}  // namespace
}  // namespace ccommit::testing
