// ccommit on a pseudo-terminal: every prompt is on it before ccommit waits
// for its answer, and an answer is drawn only where nobody else shows it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/fake_git.h"
#include "support/process.h"
#include "support/terminal.h"
#include "support/transcript.h"

namespace ccommit::testing {
namespace {

// A dumb terminal on purpose: this is the plain reader on a terminal, the
// line editor has its own tests in tmux.
TEST(TerminalTest, EachPromptIsShownBeforeTheAnswerIsRead) {
  FakeGitRun run;
  run.output = "[main 1234567] feat(ui): add menu";
  std::map<std::string, std::string> env = {{"PATH", *run.spec.env["PATH"]},
                                            {"TMPDIR", *run.spec.env["TMPDIR"]},
                                            {"FAKE_GIT_LOG", *run.spec.env["FAKE_GIT_LOG"]},
                                            {"FAKE_GIT_OUTPUT", run.output},
                                            {"TERM", "dumb"}};
  Terminal term({CcommitBinary()}, env);
  ASSERT_TRUE(term.ok());
  // The menu's last row, as the terminal ends its line, then the first prompt.
  const std::string last_row = kMenu.substr(kMenu.rfind('['), kMenu.size() - kMenu.rfind('[') - 1) + "\r\n";
  const std::vector<std::pair<std::string, std::string>> steps = {
      {last_row + kPromptList[0], "1\n"},
      {kPromptList[1], "ui\n"},
      {kPromptList[2], "add menu\n"},
      {kPromptList[3], "\n"},
      {kPromptList[4], "\n"},
      {kPromptList[5], "\n"},
  };
  for (const auto& [prompt, answer] : steps) {
    ASSERT_TRUE(term.WaitFor(prompt)) << "no prompt " << prompt << " on screen:\n" << term.screen();
    term.Type(answer);
  }
  EXPECT_TRUE(term.WaitFor("[main 1234567] feat(ui): add menu\r\n")) << term.screen();
  int status = term.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(run.message(), "feat(ui): add menu\n\n");
}

// A terminal left non-blocking by an earlier program has simply nothing to
// read until the user types.
TEST(TerminalTest, TerminalLeftNonBlockingWaitsForTheUser) {
  FakeGitRun run;
  Terminal term({NonblockingExec(), "0", "--", CcommitBinary()}, run.environment());
  ASSERT_TRUE(term.ok());
  ASSERT_TRUE(term.WaitFor(kPromptList[0])) << term.screen();
  // Waiting for the answer, with nothing to read yet.
  ASSERT_TRUE(WaitUntilAsleep(term.pid(), std::chrono::seconds(10)));
  term.Type("1\nui\nadd menu\n\n\n\n");
  int status = term.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << term.screen();
  EXPECT_EQ(run.message(), "feat(ui): add menu\n\n") << term.screen();
}

// A body pasted into the line editor that does not fit in memory: the
// terminal is given back, the memory line shown, status 3, nothing
// committed.
TEST(TerminalTest, OutOfMemoryWhileEditingEndsWithTheMemoryLine) {
  FakeGitRun run;
  std::map<std::string, std::string> env = run.environment();
  env["TERM"] = "xterm";
  Terminal term({CcommitBinary()}, env, Terminal::HangUpSignal::kDefault, 48L << 20);
  ASSERT_TRUE(term.ok());
  ASSERT_TRUE(term.WaitFor(kPromptList[0])) << term.screen();
  term.Type("1\rui\rs\r");
  ASSERT_TRUE(term.WaitFor(kPromptList[3])) << term.screen();
  term.Type("\x1b[200~" + std::string(40 << 20, 'a') + "\x1b[201~\r");
  ASSERT_TRUE(term.WaitFor(kOutOfMemory + "\r\n")) << term.screen().substr(0, 2000);
  const int status = term.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  // Bracketed paste off again, before the line.
  const std::string& screen = term.screen();
  EXPECT_LT(screen.rfind("\x1b[?2004l"), screen.find(kOutOfMemory)) << screen.substr(screen.size() - 200);
  EXPECT_FALSE(run.git_ran());
}

struct HangUpRow {
  const char* name;
  Terminal::HangUpSignal hup;
};

class TerminalHangUpTest : public ::testing::TestWithParam<HangUpRow> {};

// The window closed with a subject half typed in the line editor: nothing
// is committed and no file is left, however SIGHUP was set.  At its
// default ccommit ends by it; otherwise input has ended.
TEST_P(TerminalHangUpTest, AHalfTypedAnswerIsNotCommitted) {
  FakeGitRun run;
  std::map<std::string, std::string> env = run.environment();
  env["TERM"] = "xterm";
  Terminal term({CcommitBinary()}, env, GetParam().hup);
  ASSERT_TRUE(term.ok());
  ASSERT_TRUE(term.WaitFor(kPromptList[0])) << term.screen();
  term.Type("1\r");
  ASSERT_TRUE(term.WaitFor(kPromptList[1])) << term.screen();
  term.Type("ui\r");
  ASSERT_TRUE(term.WaitFor(kPromptList[2])) << term.screen();
  term.Type("half");
  ASSERT_TRUE(term.WaitFor("half")) << term.screen();
  term.HangUp();
  const int status = term.Wait();
  if (GetParam().hup == Terminal::HangUpSignal::kDefault) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  }
  EXPECT_FALSE(run.git_ran());
  EXPECT_TRUE(std::filesystem::is_empty(run.tmp()));
}

INSTANTIATE_TEST_SUITE_P(Dispositions, TerminalHangUpTest,
                         ::testing::Values(HangUpRow{"Default", Terminal::HangUpSignal::kDefault},
                                           HangUpRow{"Ignored", Terminal::HangUpSignal::kIgnored},
                                           HangUpRow{"Blocked", Terminal::HangUpSignal::kBlocked}),
                         [](const ::testing::TestParamInfo<HangUpRow>& row) { return std::string(row.param.name); });

// ------------------------------------------------ echo as the caller left it

// How a run's caller left the terminal.
void EchoOff(struct termios& mode) {
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
}
// As `stty raw -echo` leaves it: every byte as it comes, an Enter a CR.
void RawNoEcho(struct termios& mode) {
  mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
}

struct EchoRow {
  const char* name;
  Terminal::Stty stty;  // none: as a terminal emulator starts it
  std::map<std::string, std::string> env;
  const char* enter;  // what ends each line as it reaches the terminal
  bool edited;        // whether the line editor reads the answers
};

void PrintTo(const EchoRow& row, std::ostream* os) {
  *os << row.name;
}

class EchoAtStartTest : public ::testing::TestWithParam<EchoRow> {};

// Where echo is off and the kernel gathers lines, what is typed is someone
// else's to show (Emacs's shell buffer keeps each line in view and sends it
// whole): the screen is what a piped run writes, no answer drawn twice.
// Where echo is on, or the terminal is raw, the editor reads and draws.
TEST_P(EchoAtStartTest, TheAnswersAreDrawnOnlyWhereTheEditorReads) {
  const EchoRow& row = GetParam();
  FakeGitRun run;
  run.output = "[main 1234567] docs(readme): done";
  std::map<std::string, std::string> env = run.environment();
  for (const auto& [name, value] : row.env) env[name] = value;
  Terminal term({CcommitBinary()}, env, Terminal::HangUpSignal::kDefault, -1, row.stty);
  ASSERT_TRUE(term.ok());
  const std::vector<std::string> answers = {"3", "readme", "写明 Emacs 里的用法", "每个回答只显示一次", "", "#12"};
  for (std::size_t q = 0; q < answers.size(); ++q) {
    ASSERT_TRUE(term.WaitFor(kPromptList[q])) << "no prompt " << q << " on screen:\n" << term.screen();
    term.Type(answers[q] + row.enter);
  }
  const int status = term.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << term.screen();
  EXPECT_EQ(run.message(), "docs(readme): 写明 Emacs 里的用法\n\n每个回答只显示一次\n\nCloses fix #12");
  const std::string& screen = term.screen();
  const bool bracketed_paste = screen.find("\x1b[?2004h") != std::string::npos;
  EXPECT_EQ(bracketed_paste, row.edited) << screen;
  if (row.edited) {
    EXPECT_NE(screen.find(kPromptList[1] + "readme"), std::string::npos) << screen;
  } else {
    std::string piped;
    for (char c : kMenu + kPrompts + run.output + "\n") piped += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(screen, piped);
  }
}

constexpr char kXterm[] = "xterm-256color";

INSTANTIATE_TEST_SUITE_P(
    Callers, EchoAtStartTest,
    ::testing::Values(EchoRow{"SttyNoEcho", EchoOff, {{"TERM", kXterm}}, "\n", false},
                      EchoRow{"EmacsShell", EchoOff, {{"TERM", kXterm}, {"INSIDE_EMACS", "28.2,comint"}}, "\n", false},
                      EchoRow{"TerminalEmulator", {}, {{"TERM", kXterm}}, "\r", true},
                      EchoRow{
                          "EmacsTerm", {}, {{"TERM", "eterm-color"}, {"INSIDE_EMACS", "28.2,term:0.96"}}, "\r", true},
                      EchoRow{"RawNoEcho", RawNoEcho, {{"TERM", kXterm}}, "\r", true}),
    [](const ::testing::TestParamInfo<EchoRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ccommit::testing
