// The line editor on a pseudo-terminal, as a fast typist, a paste, a
// supervisor's signal and a terminal that stops taking output meet it: no
// key is lost between answers, every way out gives the terminal back at
// once, a paste with no end and a mouse report do no harm.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commit/signals.h"
#include "support/fake_git.h"
#include "support/process.h"
#include "support/signals.h"
#include "support/terminal.h"
#include "support/transcript.h"

namespace ccommit::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kType = 0, kScope = 1, kSubject = 2, kBody = 3;
constexpr char kPasteOff[] = "\x1b[?2004l";

// ccommit with a fake git on a fresh pseudo-terminal that can move the cursor.
class EditorRun {
 public:
  // Under a shell with job control, ccommit runs in a process group of its
  // own that Ctrl-Z can stop (the terminal's session leader's cannot).
  explicit EditorRun(bool job_control = false) {
    std::map<std::string, std::string> env = git_.environment();
    env["TERM"] = "xterm";
    if (!job_control) {
      term_.emplace(std::vector<std::string>{CcommitBinary()}, env);
      return;
    }
    pid_file_ = git_.tmp() + "/../ccommit.pid";
    // Started in the background to learn its pid, then brought to the
    // foreground, and once more after a stop when told to; the shell stays,
    // so that the group is not orphaned.
    const std::string script =
        "set -m\n\"$0\" &\necho $! > \"$1.part\"; mv \"$1.part\" \"$1\"\nfg > /dev/null\n"
        "while [ ! -e \"$1.go\" ]; do sleep 0.01; done\nfg > /dev/null\nexec sleep 600";
    term_.emplace(std::vector<std::string>{"/bin/sh", "-c", script, CcommitBinary(), pid_file_}, env);
  }
  Terminal& term() { return *term_; }
  // ccommit's own pid.
  pid_t pid() {
    if (pid_file_.empty()) return term_->pid();
    if (!WaitForFile(pid_file_)) return -1;
    return static_cast<pid_t>(std::stoi(ReadFile(pid_file_)));
  }
  FakeGitRun& git() { return git_; }
  // After Ctrl-Z, under job control: the shell's fg.
  void Resume() { WriteFile(pid_file_ + ".go", ""); }

  // Answers type and scope, and waits for the subject's prompt.
  bool ReachSubject() {
    return term_->WaitFor(kPromptList[kType]) && (term_->Type("1\r"), term_->WaitFor(kPromptList[kScope])) &&
           (term_->Type("ui\r"), term_->WaitFor(kPromptList[kSubject]));
  }
  bool ReachBody() { return ReachSubject() && (term_->Type("s\r"), term_->WaitFor(kPromptList[kBody])); }
  // The answers from question `first` on, left empty.
  void AnswerEmptyFrom(int first) {
    for (int q = first; q < 6; ++q) {
      if (!term_->WaitFor(kPromptList[q])) return;
      term_->Type("\r");
    }
  }

 private:
  FakeGitRun git_;
  std::string pid_file_;
  std::optional<Terminal> term_;
};

bool ExitedWith(int status, int code) {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool SettingsAsAtStart(const Terminal& term) {
  struct termios now {};
  return term.Settings(now) && SameSettings(now, term.settings_at_start());
}

// ------------------------------------------------------------ answers on time

struct EnterRow {
  const char* name;
  std::vector<std::string> enters;  // what ends each of the six answers
};

class AnswerOnTimeTest : public ::testing::TestWithParam<EnterRow> {};

// Each answer typed as soon as its prompt is on screen, each Enter as the
// row sends it: the same commit whatever the terminal sends for Enter, and
// whatever the Enter before it was.
TEST_P(AnswerOnTimeTest, EachEnterEndsItsOwnAnswer) {
  EditorRun run;
  ASSERT_TRUE(run.term().ok());
  const std::string answers[] = {"1", "ui", "s", "", "", "#3"};
  for (int q = 0; q < 6; ++q) {
    ASSERT_TRUE(run.term().WaitFor(kPromptList[q])) << "stuck before prompt " << q << ":\n" << run.term().screen();
    run.term().Type(answers[q] + GetParam().enters[static_cast<std::size_t>(q)]);
  }
  const int status = run.term().Wait();
  EXPECT_TRUE(ExitedWith(status, 0)) << status << run.term().screen();
  EXPECT_EQ(run.git().message(), "feat(ui): s\n\nCloses fix #3");
  EXPECT_TRUE(SettingsAsAtStart(run.term()));
}

INSTANTIATE_TEST_SUITE_P(Enters, AnswerOnTimeTest,
                         ::testing::Values(EnterRow{"Cr", {"\r", "\r", "\r", "\r", "\r", "\r"}},
                                           EnterRow{"Lf", {"\n", "\n", "\n", "\n", "\n", "\n"}},
                                           EnterRow{"CrLf", {"\r\n", "\r\n", "\r\n", "\r\n", "\r\n", "\r\n"}},
                                           // An empty answer sent as LF right after one ended by CR.
                                           EnterRow{"LfAfterCr", {"\r", "\r", "\r", "\n", "\r", "\n"}},
                                           EnterRow{"Mixed", {"\r\n", "\n", "\r", "\n", "\r\n", "\r"}}),
                         [](const ::testing::TestParamInfo<EnterRow>& row) { return std::string(row.param.name); });

// Processes that keep every core busy for as long as they live.
class BusyLoops {
 public:
  explicit BusyLoops(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        volatile int spin = 0;
        while (spin == 0) {
        }
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// Under load, hundreds of dialogues answered the moment each prompt starts
// (or ends) to arrive, some bodies pasted, Enter sent three ways: every
// commit holds exactly the bytes typed, and none waits for ever.
TEST(AnswerOnTimeTest, NoKeyIsLostBetweenAnswersUnderLoad) {
  const BusyLoops load(8);
  const std::string enters[] = {"\r", "\n", "\r\n"};
  std::string paste;
  for (int i = 0; paste.size() < 10000; ++i) paste += "line " + std::to_string(i) + "\r";
  std::string expected_paste = paste;
  std::replace(expected_paste.begin(), expected_paste.end(), '\r', '\n');
  expected_paste.pop_back();
  // A count, not a time: on a slow build every run still happens.  The
  // test runs alone (labelled serial), so its load starves no other test.
  int wrong = 0;
  for (int runs = 0; runs < 200; ++runs) {
    SCOPED_TRACE("run " + std::to_string(runs));
    const std::string& enter = enters[runs % 3];
    const bool pasted = runs % 2 == 1;
    const bool at_first_byte = runs % 4 < 2;
    EditorRun run;
    ASSERT_TRUE(run.term().ok());
    const std::string answers[] = {"2", "core", "fix it", pasted ? "\x1b[200~" + paste + "\x1b[201~" : "", "", ""};
    bool stuck = false;
    for (int q = 0; q < 6 && !stuck; ++q) {
      const std::string& prompt = kPromptList[q];
      stuck = !(at_first_byte ? run.term().WaitForFirstByte(prompt) : run.term().WaitFor(prompt));
      if (!stuck) run.term().Type(answers[q] + enter);
    }
    const int status = run.term().Wait(10);
    const std::string message = run.git().message();
    const std::string want = "fix(core): fix it\n\n" + (pasted ? expected_paste + "\n\n" : "");
    if (stuck || !ExitedWith(status, 0) || message != want) {
      ++wrong;
      ADD_FAILURE() << (stuck ? "stuck; " : "") << "status " << status << ", enter " << int(enter.size()) << ", "
                    << (pasted ? "pasted" : "typed") << ", message of " << message.size() << " bytes, " << want.size()
                    << " expected";
      if (wrong >= 3) break;
    }
  }
}

// ------------------------------------------------------------ ways out

class WayOutTest : public ::testing::TestWithParam<int> {};

// Every signal that ends the process, sent with kill while an answer is
// typed: ccommit ends by it with the terminal's settings as they were and
// bracketed paste turned off.
TEST_P(WayOutTest, EndsByTheSignalWithTheTerminalGivenBack) {
  const int sig = GetParam();
  EditorRun run;
  ASSERT_TRUE(run.term().ok());
  ASSERT_TRUE(run.ReachSubject()) << run.term().screen();
  run.term().Type("half");
  ASSERT_TRUE(run.term().WaitFor("half")) << run.term().screen();
  const std::size_t before = run.term().screen().size();
  ::kill(run.term().pid(), sig);
  const int status = run.term().Wait(5);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
  EXPECT_TRUE(SettingsAsAtStart(run.term()));
  EXPECT_NE(run.term().screen().find(kPasteOff, before), std::string::npos);
  EXPECT_FALSE(run.git().git_ran());
}

std::vector<int> EndingSignals() {
  std::vector<int> signals = IntendedGuardedSignals();
  for (int sig : GuardedSignals()) {
    if (std::find(signals.begin(), signals.end(), sig) == signals.end()) signals.push_back(sig);
  }
  return signals;
}

INSTANTIATE_TEST_SUITE_P(EachEndingSignal, WayOutTest, ::testing::ValuesIn(EndingSignals()),
                         [](const ::testing::TestParamInfo<int>& row) { return SignalName(row.param); });

// A second ending signal while the first one's way out waits for a report
// the terminal never sends: it waits in turn, so the terminal is given back
// whole and the process ends by the first, as the user asked first.
TEST(SecondSignalTest, DuringTheWayOutWaitsForTheFirst) {
  EditorRun run;
  ASSERT_TRUE(run.term().ok());
  ASSERT_TRUE(run.ReachSubject()) << run.term().screen();
  // A report is awaited: the way out will wait for it, at most 300 ms.
  run.term().Type("a👨‍👩‍👧");
  ASSERT_TRUE(run.term().WaitFor("\x1b[6n")) << run.term().screen();
  const std::size_t before = run.term().screen().size();
  ::kill(run.term().pid(), SIGTERM);
  std::this_thread::sleep_for(100ms);
  ::kill(run.term().pid(), SIGINT);
  const int status = run.term().Wait(5);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(SettingsAsAtStart(run.term()));
  EXPECT_NE(run.term().screen().find(kPasteOff, before), std::string::npos);
  EXPECT_FALSE(run.git().git_ran());
}

// How the terminal stops taking output.
enum class Hold { kCtrlS, kUnreadMaster };

struct HeldRow {
  const char* name;
  Hold hold;
  int signal;
};

class HeldOutputTest : public ::testing::TestWithParam<HeldRow> {};

// Stops the terminal's output while ccommit is drawing: with Ctrl-S (the
// terminal's own flow control), or by never reading what it writes once
// more than the terminal holds is on its way.
void HoldOutput(EditorRun& run, Hold hold) {
  Terminal& term = run.term();
  if (hold == Hold::kCtrlS) {
    term.Type("\x13x");
    // Read by now, so Ctrl-S before it has stopped the output, and the x
    // is waiting to be drawn.
    ASSERT_TRUE(term.WaitUntilRead());
    return;
  }
  // Far more than any terminal holds, drawn once the paste ends.
  term.Type("\x1b[200~" + std::string(std::size_t{1} << 20, 'p') + "\x1b[201~");
  ASSERT_TRUE(term.WaitUntilRead());
  // Full: what is waiting to be read no longer grows.
  int same = 0;
  for (int last = -1, i = 0; same < 20 && i < 5000; ++i) {
    const int now = term.Unread();
    same = now > 0 && now == last ? same + 1 : 0;
    last = now;
    ::usleep(1000);
  }
  ASSERT_EQ(same, 20) << "the terminal's output never filled";
}

// A way out writes what the terminal takes and no more: ccommit stops or
// ends within a second, with the settings given back.
TEST_P(HeldOutputTest, TheWayOutDoesNotWait) {
  const HeldRow& row = GetParam();
  const bool stop = row.signal == SIGTSTP;
  EditorRun run(stop);
  ASSERT_TRUE(run.term().ok());
  const pid_t ccommit = run.pid();
  ASSERT_GT(ccommit, 0);
  ASSERT_TRUE(row.hold == Hold::kCtrlS ? run.ReachSubject() : run.ReachBody()) << run.term().screen();
  HoldOutput(run, row.hold);
  // Asleep, waiting for the terminal to take the drawing.
  ASSERT_TRUE(WaitUntilAsleep(ccommit, 5s));
  ::kill(ccommit, row.signal);
  if (stop) {
    bool stopped = false;
    for (auto deadline = std::chrono::steady_clock::now() + 1s;
         !stopped && std::chrono::steady_clock::now() < deadline;) {
      stopped = Stopped(ccommit);
    }
    EXPECT_TRUE(stopped) << "not stopped within a second";
    EXPECT_TRUE(SettingsAsAtStart(run.term()));
    ::kill(ccommit, SIGKILL);
    return;
  }
  const int status = run.term().Wait(1, false);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << "not ended by the signal within a second";
  EXPECT_TRUE(SettingsAsAtStart(run.term()));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, HeldOutputTest,
    ::testing::Values(HeldRow{"CtrlSTerm", Hold::kCtrlS, SIGTERM}, HeldRow{"CtrlSInt", Hold::kCtrlS, SIGINT},
                      HeldRow{"CtrlSHup", Hold::kCtrlS, SIGHUP}, HeldRow{"CtrlSAlrm", Hold::kCtrlS, SIGALRM},
                      HeldRow{"CtrlSTstp", Hold::kCtrlS, SIGTSTP}, HeldRow{"UnreadTerm", Hold::kUnreadMaster, SIGTERM},
                      HeldRow{"UnreadInt", Hold::kUnreadMaster, SIGINT},
                      HeldRow{"UnreadUsr1", Hold::kUnreadMaster, SIGUSR1},
                      HeldRow{"UnreadTstp", Hold::kUnreadMaster, SIGTSTP}),
    [](const ::testing::TestParamInfo<HeldRow>& row) { return std::string(row.param.name); });

// Whether the open file the program was given as its terminal is
// non-blocking: the next program of the shell would then meet EAGAIN on a
// terminal slow to take its output.
bool NonBlocking(const Terminal& term) {
  const int flags = ::fcntl(term.program_file(), F_GETFL);
  return flags < 0 || (flags & O_NONBLOCK) != 0;
}

struct BlockingRow {
  const char* name;
  std::string key;  // typed to go out; none: `signal` is sent with kill
  int signal;       // the signal that ends or stops ccommit
};

class LeftBlockingTest : public ::testing::TestWithParam<BlockingRow> {};

// A way out writes without waiting for the terminal, on the same open file
// the shell and the programs after ccommit use: the file is blocking again
// once ccommit has ended, once it has stopped, and once fg has brought it
// back.
TEST_P(LeftBlockingTest, TheTerminalIsBlockingAfterTheWayOut) {
  const BlockingRow& row = GetParam();
  const bool stop = row.signal == SIGTSTP;
  EditorRun run(stop);
  ASSERT_TRUE(run.term().ok());
  const pid_t ccommit = run.pid();
  ASSERT_GT(ccommit, 0);
  ASSERT_TRUE(run.ReachSubject()) << run.term().screen();
  run.term().Type("half");
  ASSERT_TRUE(run.term().WaitFor("half")) << run.term().screen();
  ASSERT_FALSE(NonBlocking(run.term())) << "non-blocking while editing";
  if (row.key.empty()) {
    ::kill(ccommit, row.signal);
  } else {
    run.term().Type(row.key);
  }
  if (!stop) {
    const int status = run.term().Wait(5);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << status;
    EXPECT_FALSE(NonBlocking(run.term())) << "after ccommit ended";
    return;
  }
  bool stopped = false;
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       !stopped && std::chrono::steady_clock::now() < deadline;) {
    stopped = Stopped(ccommit);
    if (!stopped) ::usleep(5000);
  }
  ASSERT_TRUE(stopped) << run.term().screen();
  EXPECT_FALSE(NonBlocking(run.term())) << "while stopped";
  run.Resume();
  // fg draws the answer again, once the terminal is taken back.
  EXPECT_TRUE(run.term().WaitFor("half")) << run.term().screen();
  EXPECT_FALSE(NonBlocking(run.term())) << "after fg";
  ::kill(ccommit, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, LeftBlockingTest,
                         ::testing::Values(BlockingRow{"CtrlC", "\x03", SIGINT}, BlockingRow{"Term", "", SIGTERM},
                                           BlockingRow{"CtrlZ", "\x1a", SIGTSTP}),
                         [](const ::testing::TestParamInfo<BlockingRow>& row) { return std::string(row.param.name); });

// ------------------------------------------------------------ a terminal that answers nothing

// CPU time of the children reaped so far, user and system.
std::chrono::microseconds ChildrenCpuTime() {
  struct rusage usage {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto micros = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// The question about the family goes unanswered for far longer than any
// terminal takes to answer: ccommit gives up on the terminal while the
// answer is still being edited, sleeps meanwhile, and asks nothing about
// the clusters typed after.
TEST(SilentTerminalTest, IsGivenUpWhileEditingWithNoCoreSpinning) {
  const std::chrono::microseconds cpu_before = ChildrenCpuTime();
  EditorRun run;
  ASSERT_TRUE(run.term().ok());
  ASSERT_TRUE(run.ReachSubject()) << run.term().screen();
  run.term().Type("a👨‍👩‍👧");
  ASSERT_TRUE(run.term().WaitFor("\x1b[6n")) << "never asked:\n" << run.term().screen();
  const std::size_t asked = run.term().screen().rfind("\x1b[6n");
  // Twice the second that ccommit waits for an answer while editing.
  const std::chrono::milliseconds waited = 2s;
  std::this_thread::sleep_for(waited);
  // Drawn before Enter, so that a question would go out with them.
  run.term().Type("👍🏽❤️b");
  ASSERT_TRUE(run.term().WaitFor("❤️b")) << run.term().screen();
  run.term().Type("\r");
  ASSERT_TRUE(run.term().WaitFor(kPromptList[kBody])) << run.term().screen();
  EXPECT_EQ(run.term().screen().find("\x1b[6n", asked + 1), std::string::npos) << "asked again after giving up";
  // Ended before git, whose own CPU time would count here.
  run.term().Type("\x03");
  const int status = run.term().Wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  // The whole run, its start included, against the wait alone.
  const std::chrono::microseconds cpu = ChildrenCpuTime() - cpu_before;
  // A quarter: room for a sanitizer build's start on a loaded machine, and
  // still well under the whole wait that a spinning core takes.
  EXPECT_LT(cpu, waited / 4) << "CPU time of a run that mostly waited";
}

// ------------------------------------------------------------ another reader

// Reads whatever comes on `fd`, as soon as it comes, until told to stop.
class Thief {
 public:
  explicit Thief(int fd)
      : thread_([this, fd] {
          while (!stop_) {
            pollfd ready{fd, POLLIN, 0};
            char bytes[64];
            if (::poll(&ready, 1, 10) == 1 && (ready.revents & POLLIN)) {
              if (::read(fd, bytes, sizeof bytes) > 0) ++taken_;
            }
          }
        }) {}
  ~Thief() { Stop(); }
  Thief(const Thief&) = delete;
  Thief& operator=(const Thief&) = delete;
  // How many reads got bytes, once stopped.
  int Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return taken_;
  }

 private:
  std::atomic<bool> stop_ = false;
  int taken_ = 0;
  std::thread thread_;
};

// A terminal left non-blocking, and another process reading it too: after
// ccommit's wait has found a key, that other process may take it first, so
// that ccommit's read finds nothing.  That is a key lost, not the terminal
// gone: ccommit waits for the next one and the dialogue goes on.
TEST(AnotherReaderTest, AKeyTakenBeforeItIsReadIsNotTheEndOfInput) {
  FakeGitRun git;
  std::map<std::string, std::string> env = git.environment();
  env["TERM"] = "xterm";
  Terminal term({NonblockingExec(), "0", "--", CcommitBinary()}, env);
  ASSERT_TRUE(term.ok());
  ASSERT_TRUE(term.WaitFor(kPromptList[kType])) << term.screen();
  term.Type("1\r");
  ASSERT_TRUE(term.WaitFor(kPromptList[kScope])) << term.screen();
  {
    // Each key alone, so that each is raced for.
    Thief thief(term.program_file());
    for (int i = 0; i < 500 && term.screen().find(kInputEnded) == std::string::npos; ++i) {
      term.Type("x");
      ::usleep(500);
    }
    EXPECT_GT(thief.Stop(), 0) << "nothing was taken from ccommit";
  }
  // What ccommit got of the race, gone.
  term.Type("\x15ui\r");
  const bool asked_on = term.WaitFor(kPromptList[kSubject]);
  ASSERT_EQ(term.screen().find(kInputEnded), std::string::npos) << "input taken as ended";
  ASSERT_TRUE(asked_on) << term.screen();
  term.Type("s\r\r\r\r");
  const int status = term.Wait();
  EXPECT_TRUE(ExitedWith(status, 0)) << status;
  EXPECT_EQ(git.message(), "feat(ui): s\n\n");
}

// ------------------------------------------------------------ what is not typing

// A paste whose end never comes stops swallowing the keys after a pause:
// what came is drawn, the next key edits, Enter ends the answer.
TEST(PasteTest, APasteWithNoEndEndsAfterAPause) {
  EditorRun run;
  ASSERT_TRUE(run.term().ok());
  ASSERT_TRUE(run.ReachBody()) << run.term().screen();
  run.term().Type("\x1b[200~first\rsecond");
  ASSERT_TRUE(run.term().WaitFor("second")) << run.term().screen();
  run.term().Type("!\r");
  run.AnswerEmptyFrom(kBody + 1);
  const int status = run.term().Wait();
  EXPECT_TRUE(ExitedWith(status, 0)) << status << run.term().screen();
  EXPECT_EQ(run.git().message(), "feat(ui): s\n\nfirst\nsecond!\n\n");
}

// Mouse reports left on by a program that crashed insert nothing, in any
// of the three forms, whatever bytes their coordinates take.
TEST(PasteTest, MouseReportsInsertNothing) {
  EditorRun run;
  ASSERT_TRUE(run.term().ok());
  ASSERT_TRUE(run.ReachSubject()) << run.term().screen();
  // X10 (three bytes after ESC [ M, past column 95 too), SGR press and
  // release, urxvt.
  run.term().Type("a\x1b[M !!\x1b[M\x20\xe4\xb8\x1b[<0;12;5M\x1b[<0;12;5m\x1b[32;12;5Mb\r");
  run.AnswerEmptyFrom(kBody);
  const int status = run.term().Wait();
  EXPECT_TRUE(ExitedWith(status, 0)) << status << run.term().screen();
  EXPECT_EQ(run.git().message(), "feat(ui): ab\n\n");
}

// A terminal that does not rewrap its rows (xterm, the Linux console)
// shows the answer again at the new width once the size changes, before
// any key.
TEST(ResizeTest, TheAnswerIsRedrawnWithoutAKey) {
  EditorRun run;
  ASSERT_TRUE(run.term().ok());
  ASSERT_TRUE(run.ReachSubject()) << run.term().screen();
  run.term().Type("abcdef");
  ASSERT_TRUE(run.term().WaitFor("abcdef")) << run.term().screen();
  run.term().Resize(40, 24);
  EXPECT_TRUE(run.term().WaitFor("abcdef")) << "not redrawn:\n" << run.term().screen();
  run.term().Type("\r");
  run.AnswerEmptyFrom(kBody);
  EXPECT_TRUE(ExitedWith(run.term().Wait(), 0));
  EXPECT_EQ(run.git().message(), "feat(ui): abcdef\n\n");
}

}  // namespace
}  // namespace ccommit::testing
