// The commit room: the message layout; the message file, whose name is
// drawn in a directory that others can write to, so that whatever someone
// planted at a drawn name must stay as it was; and the signal guard, which
// lives for one git run inside a longer-lived caller, so that once it goes
// every signal must be handled exactly as the caller had set it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commit/commit.h"
#include "commit/signals.h"
#include "commit/temp_file.h"
#include "questionnaire/questionnaire.h"
#include "support/process.h"

namespace ccommit {
namespace {

struct LayoutCase {
  std::size_t type;  // row number in the menu
  std::string scope, subject;
  std::optional<std::string> body, breaking, closes;
  std::string message;
};

class GenerateCommitTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(GenerateCommitTest, LaysTheAnswersOut) {
  const LayoutCase& c = GetParam();
  Commit commit{std::string(CommitTypes[c.type - 1].Name), c.scope, c.subject, c.body, c.breaking, c.closes};
  Message message = GenerateCommit(commit);
  // The pieces as GitCommit writes them to the file, one after another.
  std::string written;
  for (std::string_view piece : message.pieces()) written.append(piece);
  EXPECT_EQ(written, c.message);
  EXPECT_EQ(message.size(), c.message.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, GenerateCommitTest,
    ::testing::Values(LayoutCase{1, "ui", "add menu", {}, {}, {}, "feat(ui): add menu\n\n"},
                      LayoutCase{2, "core", "fix crash", "b", "x", "#12",
                                 "fix(core): fix crash\n\nb\n\nBREAKING CHANGE: x\n\nCloses fix #12"},
                      LayoutCase{3, "readme", "typo", {}, {}, "#3", "docs(readme): typo\n\nCloses fix #3"},
                      LayoutCase{4, "css", "indent", "body", {}, {}, "style(css): indent\n\nbody\n\n"},
                      LayoutCase{
                          5, "db", "split", {}, "drop v1", {}, "refactor(db): split\n\nBREAKING CHANGE: drop v1\n\n"},
                      // Answers are copied byte for byte: inner spaces, Chinese, a NUL.
                      LayoutCase{8,
                                 "构建  系统",
                                 std::string("a\0b", 3),
                                 "第一行\xE3\x80\x80内容",
                                 {},
                                 "#1, #2",
                                 "chore(构建  系统): " + std::string("a\0b", 3) +
                                     "\n\n第一行\xE3\x80\x80内容\n\nCloses fix #1, #2"}));

void OwnHandler(int) {}
void OwnInfoHandler(int, siginfo_t*, void*) {}

// One line per signal that sigaction can tell about: handler, flags, mask.
std::string Dispositions() {
  std::string text;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action {};
    if (::sigaction(sig, nullptr, &action) != 0) continue;
    text += std::to_string(sig) + ": " + std::to_string(reinterpret_cast<std::uintptr_t>(action.sa_handler)) + " " +
            std::to_string(action.sa_flags) + " ";
    for (int member = 1; member < NSIG; ++member) text += sigismember(&action.sa_mask, member) == 1 ? "1" : "0";
    text += "\n";
  }
  return text;
}

struct DispositionCase {
  std::string name;
  struct sigaction action;
};

struct sigaction Handled(bool with_info) {
  struct sigaction action {};
  if (with_info) {
    action.sa_sigaction = OwnInfoHandler;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NODEFER;
  } else {
    action.sa_handler = OwnHandler;
    action.sa_flags = SA_RESETHAND;
  }
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGUSR1);
  sigaddset(&action.sa_mask, SIGWINCH);
  return action;
}

struct sigaction Plain(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  return action;
}

class SignalGuardTest : public ::testing::TestWithParam<DispositionCase> {
 protected:
  // The test process's own dispositions come back whatever the row did.
  void SetUp() override {
    for (int sig = 1; sig < NSIG; ++sig) own_[sig] = ::sigaction(sig, nullptr, &saved_[sig]) == 0;
  }
  void TearDown() override {
    for (int sig = 1; sig < NSIG; ++sig) {
      if (own_[sig]) ::sigaction(sig, &saved_[sig], nullptr);
    }
  }

 private:
  struct sigaction saved_[NSIG] {};
  bool own_[NSIG]{};
};

TEST_P(SignalGuardTest, LeavesEveryDispositionAsItFoundIt) {
  // Every signal the guard could touch, the guarded ones and all others.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &GetParam().action, nullptr);
  }
  const std::string before = Dispositions();
  { SignalGuard guard; }
  EXPECT_EQ(Dispositions(), before);
}

// The guard's handlers run on a stack of its own while it lives; the
// caller's alternate stack (or none) is back once it goes.
TEST(SignalGuardStackTest, PutsTheCallersAlternateStackBack) {
  static char own[64 * 1024];
  for (bool with_own : {false, true}) {
    SCOPED_TRACE(with_own ? "caller's own stack" : "no stack");
    stack_t set{};
    set.ss_sp = own;
    set.ss_size = sizeof own;
    set.ss_flags = with_own ? 0 : SS_DISABLE;
    ASSERT_EQ(::sigaltstack(&set, nullptr), 0);
    stack_t before{}, during{}, after{};
    ::sigaltstack(nullptr, &before);
    {
      SignalGuard guard;
      ::sigaltstack(nullptr, &during);
    }
    ::sigaltstack(nullptr, &after);
    EXPECT_EQ(during.ss_flags & SS_DISABLE, 0);
    EXPECT_NE(during.ss_sp, own);
    EXPECT_EQ(after.ss_sp, before.ss_sp);
    EXPECT_EQ(after.ss_size, before.ss_size);
    EXPECT_EQ(after.ss_flags, before.ss_flags);
  }
  stack_t none{};
  none.ss_flags = SS_DISABLE;
  ::sigaltstack(&none, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, SignalGuardTest,
                         ::testing::Values(DispositionCase{"Default", Plain(SIG_DFL)},
                                           DispositionCase{"Ignored", Plain(SIG_IGN)},
                                           DispositionCase{"Handled", Handled(false)},
                                           DispositionCase{"HandledWithInfo", Handled(true)}),
                         [](const ::testing::TestParamInfo<DispositionCase>& row) { return row.param.name; });

}  // namespace
}  // namespace ccommit

namespace ccommit::testing {
namespace {

// The numbers the next Create draws, in order; the last one repeats.
std::deque<std::uint32_t> scripted;

int DrawScripted(void* buffer, std::size_t length) {
  auto* numbers = static_cast<std::uint32_t*>(buffer);
  for (std::size_t i = 0; i < length / sizeof *numbers; ++i) {
    numbers[i] = scripted.front();
    if (scripted.size() > 1) scripted.pop_front();
  }
  return 0;
}

struct PlantCase {
  std::string name;
  // Puts something at `at`; `outside` is a directory beside the temporary one.
  std::function<void(const std::filesystem::path& at, const std::filesystem::path& outside)> plant;
};

class TempFilePlantTest : public ::testing::TestWithParam<PlantCase> {};

// What a name in `dir` holds, as far as the planted thing could have changed.
std::string Describe(const std::filesystem::path& dir) {
  std::string text;
  for (const std::string& name : ListDir(dir)) {
    const std::filesystem::path entry = dir / name;
    text += name + ": ";
    if (std::filesystem::is_symlink(entry)) {
      text += "-> " + std::filesystem::read_symlink(entry).string();
    } else if (std::filesystem::is_directory(entry)) {
      text += "dir";
    } else {
      struct stat info {};
      ::stat(entry.c_str(), &info);
      text += std::to_string(info.st_mode & 07777) + " " + ReadFile(entry);
    }
    text += "\n";
  }
  return text;
}

TEST_P(TempFilePlantTest, NeverOpensWhatIsThereAndDrawsAgain) {
  ScopedTempDir root;
  const std::filesystem::path dir = root.path() / "tmp", outside = root.path() / "outside";
  std::filesystem::create_directory(dir);
  std::filesystem::create_directory(outside);
  WriteFile(outside / "victim", "someone's data");
  GetParam().plant(dir / "git_commit_11", outside);
  const std::string planted = Describe(dir), beside = Describe(outside);

  scripted = {11, 22};
  Result<TempFile> file = TempFile::Create(dir.string(), DrawScripted);
  ASSERT_TRUE(file.ok()) << file.failure().message;
  EXPECT_EQ(file.value().path(), (dir / "git_commit_22").string());
  file.value().Remove();
  EXPECT_EQ(Describe(dir), planted);
  EXPECT_EQ(Describe(outside), beside);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TempFilePlantTest,
    ::testing::Values(
        PlantCase{"File", [](const auto& at, const auto&) { WriteFile(at, "planted"); }},
        PlantCase{"SymlinkToAFile",
                  [](const auto& at, const auto& outside) { std::filesystem::create_symlink(outside / "victim", at); }},
        PlantCase{
            "SymlinkToNothingYet",
            [](const auto& at, const auto& outside) { std::filesystem::create_symlink(outside / "created", at); }},
        PlantCase{"Directory", [](const auto& at, const auto&) { std::filesystem::create_directory(at); }}),
    [](const ::testing::TestParamInfo<PlantCase>& row) { return row.param.name; });

TEST(TempFileTest, GivesUpAfterTenThousandClashes) {
  ScopedTempDir dir;
  WriteFile(dir / "git_commit_11", "planted");
  scripted = {11};
  Result<TempFile> file = TempFile::Create(dir.path().string(), DrawScripted);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.failure().message, "createtemp " + dir / "git_commit_*" + ": file already exists");
  EXPECT_EQ(ReadFile(dir / "git_commit_11"), "planted");
}

// The file is removed at exit, also when no destructor runs.
TEST(TempFileTest, ExitFromAnywhereRemovesTheLiveFile) {
  ScopedTempDir dir;
  pid_t pid = ::fork();
  if (pid == 0) {
    Result<TempFile> file = TempFile::Create(dir.path().string());
    if (!file.ok()) ::_exit(3);
    std::exit(0);  // no destructor of this frame runs
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace ccommit::testing
