// Faults injected around a real run of the binary: a git that misbehaves,
// signals, broken output, failing writes.  Whatever happens, no message file
// is left in TMPDIR and nothing hangs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>

#include "base/platform.h"
#include "commit/signals.h"
#include "support/errors.h"
#include "support/fake_git.h"
#include "support/process.h"
#include "support/signals.h"
#include "support/terminal.h"
#include "support/transcript.h"

namespace ccommit::testing {
namespace {

const std::string kAnswers = "1\nui\nadd menu\n\n\n\n";
const std::string kMessage = "feat(ui): add menu\n\n";
// The first line of the answer that the relay-blocking fakes give.
const std::string kRelayed = "relaying";

// Every fake git announces itself first, so that the test knows when to act.
// Each file the test waits on is written under another name and renamed.
const std::string kPreamble =
    "#!/bin/sh\nnote() { echo $2 > \"$FAKE_GIT_LOG/$1.part\" && mv \"$FAKE_GIT_LOG/$1.part\" \"$FAKE_GIT_LOG/$1\"; }\n"
    "note started $$\n";
// Waits until the test has done its act.
const std::string kUntilSent = "until [ -e \"$FAKE_GIT_LOG/sent\" ]; do sleep 0.01; done\n";
// Leaves a sleep running in the background, its pid where KillLeftovers
// finds it.
const std::string kSleeper = "sleep 30 & echo $! > \"$FAKE_GIT_LOG/sleeper\"\n";
// Sleeps in a way that a trapped signal can cut short.
const std::string kTrapAndSleep = "for s in TERM HUP INT; do trap \"note got $s; exit 1\" $s; done\n" + kSleeper +
                                  "note trapping\nwait\necho finished\n";

enum class Act {
  kNothing,
  kSignalCcommit,
  kCloseStdout,
  // Reads standard output only once git has long met a full pipe.
  kReadStdoutLate,
  // Once git's answer has begun to reach a standard output that is never
  // read (more than a pipe holds, so the relay blocks): sends `signal`.
  kSignalWhenRelayBlocked,
  // For a git that stops ccommit and exits: continues ccommit once git is a
  // zombie, so that all git wrote is still unread when ccommit reaps it.
  kContinueWhenGitIsGone,
};

struct FaultCase {
  std::string name;
  std::string git;  // the fake's script after the preamble; empty: the probe itself is git
  std::function<void(ProcessSpec&)> setup = [](ProcessSpec&) {};
  Act act = Act::kNothing;
  int signal = 0;  // sent to ccommit with kSignalCcommit
  // The file the fake writes once it is ready for the act: its traps set.
  std::string ready = "started";
  // Expected: an exit status, or else the signal that ended ccommit.
  int exit_code = 0;
  int died_of = 0;
  std::string last_line = "";  // a pattern for the last line of output; TMP is the run's TMPDIR
  bool git_runs = true;
  std::string git_got = "";  // the signal the fake trapped, if any
  std::function<void(const FakeGitRun&)> check = [](const FakeGitRun&) {};
  std::function<void(const std::string&)> check_output = [](const std::string&) {};
  // What the row needs beyond the build tools; empty when it is there.
  std::function<std::string()> needs = [] { return std::string(); };
};

// The background sleeps that some fakes leave behind; git itself is always
// reaped by then, so its pid is never signalled (it may belong to another
// process by now).
void KillLeftovers(const FakeGitRun& run) {
  std::string pid = run.log("sleeper");
  if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
}

// Waits until `pid`, a child of a stopped ccommit, has exited: a zombie
// that nobody can reap yet, so the pid is still git's.
bool WaitForZombie(const std::string& pid) {
  for (int i = 0; i < 5000; ++i) {
    if (ProcessState(std::stoi(pid)) == 'Z') return true;
    ::usleep(1000);
  }
  return false;
}

// git's pid from its preamble.
std::string GitPid(const FakeGitRun& run) {
  if (!WaitForFile(run.log_path("started"))) return "";
  std::string pid = run.log("started");
  if (!pid.empty()) pid.pop_back();
  return pid;
}

// Writes an empty `path` whole under another name first, so that whoever
// waits for it never sees it half made.
void WriteFileAtOnce(const std::filesystem::path& path) {
  std::filesystem::path part = path;
  part += ".part";
  WriteFile(part, "");
  std::filesystem::rename(part, path);
}

// What the pipe read at `fd` holds at the most.
int PipeCapacity(int fd) {
#ifdef F_GETPIPE_SZ
  const int size = ::fcntl(fd, F_GETPIPE_SZ);
  if (size > 0) return size;
#endif
  (void)fd;
  // The smallest a pipe that holds more than one write starts with here.
  return 16384;
}

// Waits, up to a few seconds, until the pipe read at `fd` is full and its
// writer sleeps, waiting for room.  Writes that end within a page leave the
// rest of it unused, so a full pipe may hold up to a page less.
bool WaitForFullPipe(int fd, pid_t writer) {
  const long full = PipeCapacity(fd) - ::sysconf(_SC_PAGESIZE);
  for (int i = 0; i < 5000; ++i) {
    int held = 0;
    if (::ioctl(fd, FIONREAD, &held) != 0) return false;
    int still = 0;
    if (held > full && Asleep(writer) && ::ioctl(fd, FIONREAD, &still) == 0 && still == held) return true;
    ::usleep(1000);
  }
  return false;
}

// What ccommit holds open when git starts beyond 0, 1 and 2: the message
// file, the capture's two ends, and the watch on git's exit (a pidfd, or
// the two ends of a pipe that SIGCHLD writes to).
#if CCOMMIT_LINUX && defined(CCOMMIT_HAVE_PIDFD_OPEN)
constexpr int kDescriptorsForGit = 3 + 3 + 1;
#else
constexpr int kDescriptorsForGit = 3 + 3 + 2;
#endif

#ifdef CCOMMIT_SECCOMP_EXEC
// ccommit under a seccomp filter that answers `calls` ("pidfd" or "clone")
// with `error`.
std::vector<std::string> UnderSeccomp(const char* calls, const char* error) {
  return {CCOMMIT_SECCOMP_EXEC, calls, error, CcommitBinary()};
}
#endif

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, LeavesNoFileAndEndsAsItShould) {
  const FaultCase& c = GetParam();
  if (std::string missing = c.needs(); !missing.empty()) GTEST_SKIP() << "needs " << missing;
  FakeGitRun run;
  if (c.git.empty()) {
    std::filesystem::remove(run.bin() + "/git");
    std::filesystem::create_symlink(CCOMMIT_GIT_PROBE, run.bin() + "/git");
  } else {
    run.ReplaceGit(kPreamble + c.git);
  }
  run.spec.argv = {CcommitBinary()};
  run.spec.input = kAnswers;
  c.setup(run.spec);
  ProcessResult r;
  {
    Process ccommit(run.spec);
    std::string piped;
    if (c.act == Act::kSignalWhenRelayBlocked) {
      std::string seen;
      ASSERT_TRUE(ReadUntil(ccommit.stdout_read(), kRelayed, seen)) << "git's answer never came";
      EXPECT_EQ(ListDir(run.tmp()), std::vector<std::string>{}) << "message file kept while the relay is blocked";
      ::kill(ccommit.pid(), c.signal);
    } else if (c.act == Act::kContinueWhenGitIsGone) {
      const std::string git = GitPid(run);
      ASSERT_FALSE(git.empty()) << "git never started";
      EXPECT_TRUE(WaitForZombie(git)) << "git never exited";
      ::kill(ccommit.pid(), SIGCONT);
    } else if (c.act != Act::kNothing) {
      ASSERT_TRUE(WaitForFile(run.log_path(c.ready))) << "git never got ready";
      if (c.act == Act::kSignalCcommit) ::kill(ccommit.pid(), c.signal);
      if (c.act == Act::kCloseStdout) ccommit.CloseStdoutRead();
      // For a git that waits until the act is done.
      WriteFileAtOnce(run.log_path("sent"));
      if (c.act == Act::kReadStdoutLate) {
        // Begun only once the pipe is full, so that ccommit has met it full
        // with more of git's answer still to write.
        EXPECT_TRUE(WaitForFullPipe(ccommit.stdout_read(), ccommit.pid())) << "the pipe never filled";
        piped = ReadToEnd(ccommit.stdout_read());
      }
    }
    r = ccommit.Wait(20);
    if (ccommit.stdout_read() >= 0) {
      char buffer[65536];
      ssize_t n = ::read(ccommit.stdout_read(), buffer, sizeof buffer);
      if (n > 0) piped.append(buffer, static_cast<std::size_t>(n));
    }
    r.out.insert(0, piped);
  }
  KillLeftovers(run);

  EXPECT_FALSE(r.timed_out) << "ccommit hung";
  EXPECT_EQ(r.exit_code(), c.died_of ? -1 : c.exit_code) << r.out << r.err;
  EXPECT_EQ(r.term_signal(), c.died_of) << r.out << r.err;
  if (!c.last_line.empty()) {
    std::string pattern = std::regex_replace(c.last_line, std::regex("TMP"), run.tmp());
    EXPECT_TRUE(std::regex_match(LastLine(r.out), std::regex(pattern))) << LastLine(r.out).substr(0, 200);
  }
  EXPECT_EQ(std::filesystem::exists(run.log_path("started")), c.git_runs);
  if (!c.git_got.empty()) {
    // ccommit passes the signal on and ends at once; git answers in its own time.
    WaitForFile(run.log_path("got"));
  }
  EXPECT_EQ(run.log("got"), c.git_got.empty() ? "" : c.git_got + "\n");
  EXPECT_EQ(ListDir(run.tmp()), std::vector<std::string>{});
  c.check(run);
  c.check_output(r.out);
}

void ExpectMessageCommitted(const FakeGitRun& run) {
  EXPECT_EQ(ReadFile(run.log_path("message")), kMessage);
}
const std::string kRecordMessage = "for a; do f=$a; done\ncp \"$f\" \"$FAKE_GIT_LOG/message\"\necho committed\n";
// Keeps every message it is given, for rows that run ccommit more than once.
const std::string kAppendMessage =
    "for a; do f=$a; done\ncat \"$f\" >> \"$FAKE_GIT_LOG/messages\"\necho -- >> \"$FAKE_GIT_LOG/messages\"\n"
    "echo committed\n";
const std::string kSecondAnswers = "2\ncore\nfix crash\n\n\n\n";
const std::string kSecondMessage = "fix(core): fix crash\n\n";
// A child that ccommit inherits from the shell that became it, which lives
// until git says "go" and then ends while git runs.
const char* const kStartTheOtherChild = "sh -c \"$1\" & echo $! > \"$FAKE_GIT_LOG/other\"; exec \"$0\"";
const char* const kUntilGo = "until [ -e \"$FAKE_GIT_LOG/go\" ]; do sleep 0.01; done";
// Ended means a zombie (ps says Z) or reaped already (ps finds nothing).
const std::string kUntilTheOtherChildIsGone =
    "other=$(cat \"$FAKE_GIT_LOG/other\"); : > \"$FAKE_GIT_LOG/go\"\n"
    "while state=$(ps -o stat= -p \"$other\") && [ \"${state#Z}\" = \"$state\" ]; do sleep 0.01; done\n";
// Larger than the rows' address-space limit allows ccommit to hold.
std::string HugeAnswer() {
  return std::string(64 << 20, 'x');
}

std::vector<std::string> NonBlocking(int fd) {
  return {NonblockingExec(), std::to_string(fd), "--", CcommitBinary()};
}

// Gives an answer larger than any pipe's default capacity and exits, leaving
// a child on the capture as git's helpers can: ccommit then learns of git's
// end from SIGCHLD, not from the end of the capture.
const std::string kAnswerLargerThanAPipe = kSleeper + "echo " + kRelayed + "\nhead -c 262144 /dev/zero | tr '\\0' x\n";

// What ccommit's and git's own standard output and error are open on, as
// /proc tells: ccommit is git's parent.
const std::string kRecordLinks =
    "c1=$(readlink /proc/$PPID/fd/1); c2=$(readlink /proc/$PPID/fd/2)\n"
    "g1=$(readlink /proc/$$/fd/1); g2=$(readlink /proc/$$/fd/2)\n"
    "printf '%s\\n' \"$c1\" \"$c2\" \"$g1\" \"$g2\" > \"$FAKE_GIT_LOG/links\"\n";

void ExpectStandardDescriptorsOffTheMessageFile(const FakeGitRun& run) {
  std::istringstream links(run.log("links"));
  std::string ccommit_out, ccommit_err, git_out, git_err;
  std::getline(links, ccommit_out);
  std::getline(links, ccommit_err);
  std::getline(links, git_out);
  std::getline(links, git_err);
  EXPECT_EQ(ccommit_out, "/dev/null");
  EXPECT_EQ(ccommit_err, "/dev/null");
  EXPECT_TRUE(git_out.starts_with("pipe:")) << git_out;
  EXPECT_EQ(git_err, git_out);
  ExpectMessageCommitted(run);
}

std::string ProcMissing() {
  return std::filesystem::exists("/proc/self/fd") ? "" : "/proc";
}

// Closes its output, then notes ccommit's processor time (user and system,
// in clock ticks, from /proc) before and after a while of doing nothing.
const std::string kLingerWithOutputClosed =
    "echo closing\nexec >&- 2>&-\n"
    "b=$(cut -d' ' -f14,15 /proc/$PPID/stat); sleep 0.2; a=$(cut -d' ' -f14,15 /proc/$PPID/stat)\n"
    "echo $b $a > \"$FAKE_GIT_LOG/cpu\"\n";

void ExpectCcommitIdleWhileGitLingers(const FakeGitRun& run) {
  std::istringstream ticks(run.log("cpu"));
  long user_before = -1, system_before = -1, user_after = -1, system_after = -1;
  ticks >> user_before >> system_before >> user_after >> system_after;
  ASSERT_GE(system_after, 0) << run.log("cpu");
  // A fifth of a core over the 0.2 s would be a loop on the closed capture.
  const long spent = user_after + system_after - user_before - system_before;
  EXPECT_LE(spent, ::sysconf(_SC_CLK_TCK) / 25) << "ccommit kept the processor busy: " << spent << " ticks";
}

std::string PipeGrowthMissing() {
#ifdef F_SETPIPE_SZ
  int fds[2];
  if (::pipe(fds) != 0) return "a pipe";
  const bool grows = ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20) >= (1 << 20);
  ::close(fds[0]);
  ::close(fds[1]);
  if (grows) return "";
#endif
  return "a pipe that grows to 1 MiB (F_SETPIPE_SZ)";
}

// The marker line's count is every byte of git's output that is not shown:
// what the output held, less what came out around the marker.
void ExpectTheLeftOutCountExact(const std::string& out, const std::string& first_line, std::size_t total) {
  const std::size_t start = out.find(first_line);
  const std::size_t marker = out.find(kLeftOutBefore);
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(marker, std::string::npos);
  const std::size_t marker_end = out.find('\n', marker) + 1;
  const unsigned long long count = std::stoull(out.substr(marker + kLeftOutBefore.size()));
  // The relay puts back one line feed for the trimmed one at the end.
  const std::size_t shown = out.size() - start - (marker_end - marker);
  EXPECT_EQ(count, static_cast<unsigned long long>(total - shown));
}

// The fake traps just the row's signal, by number, so that any signal can
// have its row; the trap is set before the fake says it is ready.
FaultCase SignalToCcommitWhileGitRuns(int sig) {
  const std::string number = std::to_string(sig);
  const std::string trap = "trap 'note got " + number + "; exit 1' " + number + "\n";
  FaultCase c{.name = SignalName(sig) + "ToCcommitWhileGitRuns",
              .act = Act::kSignalCcommit,
              .signal = sig,
              .ready = "trapping"};
  if (sig == SIGINT || sig == SIGQUIT) {
    // The terminal sends these to git as well: ccommit, like system(3),
    // leaves them to git and waits; this git does not get one and finishes.
    c.git = trap + "note trapping\n" + kUntilSent + "echo finished\n";
    c.last_line = "finished";
  } else {
    c.git = trap + kSleeper + "note trapping\nwait\necho finished\n";
    c.died_of = sig;
    c.git_got = number;
  }
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaultTest,
    ::testing::Values(
        FaultCase{.name = "GitSleeps", .git = "sleep 0.3\necho done\n", .last_line = "done"},
        FaultCase{.name = "GitKillsItself", .git = "kill -KILL $$\n", .last_line = "signal: killed"},
        FaultCase{.name = "GitTerminatesItself", .git = "kill -TERM $$\n", .last_line = "signal: terminated"},
        FaultCase{.name = "GitCrashes", .git = "kill -SEGV $$\n", .last_line = "signal: segmentation fault"},
        FaultCase{.name = "GitFloods32MiB",
                  .git = "head -c 33554432 /dev/zero | tr '\\0' x\necho\necho end\n",
                  .last_line = "end"},
        FaultCase{.name = "GitLeavesABackgroundChildOnThePipe", .git = kSleeper + "echo bye\n", .last_line = "bye"},
        FaultCase{.name = "GitSeesNullInputAndNoStrayDescriptor",
                  .git = "",
                  .setup =
                      [](ProcessSpec& s) {
                        int fd = ::open("/dev/null", O_RDONLY);
                        s.keep_fds = {fd, ::fcntl(fd, F_DUPFD, 20)};
                      },
                  .check =
                      [](const FakeGitRun& run) {
                        EXPECT_NE(run.log("probe").find("stdin: devnull\nfds:\n"), std::string::npos)
                            << run.log("probe");
                      }},
        FaultCase{.name = "GitGetsTheDispositionsCcommitWasStartedWith",
                  .git = "",
                  .setup = [](ProcessSpec& s) { s.ignored_signals = {SIGQUIT}; },
                  .check =
                      [](const FakeGitRun& run) {
                        EXPECT_EQ(run.log("probe").substr(run.log("probe").find("INT:")),
                                  "INT: default\nQUIT: ignored\nTERM: default\nHUP: default\nPIPE: default\n"
                                  "CHLD: default\nXFSZ: default\nALRM: default\nmask: clear\nforeground: notty\n");
                      }},
        FaultCase{.name = "TermToCcommitReachesGit",
                  .git = kTrapAndSleep,
                  .act = Act::kSignalCcommit,
                  .signal = SIGTERM,
                  .ready = "trapping",
                  .died_of = SIGTERM,
                  .git_got = "TERM"},
        FaultCase{.name = "HupToCcommitReachesGit",
                  .git = kTrapAndSleep,
                  .act = Act::kSignalCcommit,
                  .signal = SIGHUP,
                  .ready = "trapping",
                  .died_of = SIGHUP,
                  .git_got = "HUP"},
        FaultCase{.name = "HupIgnoredAtStartStaysIgnored",
                  .git = kUntilSent + "echo done\n",
                  .setup = [](ProcessSpec& s) { s.ignored_signals = {SIGHUP}; },
                  .act = Act::kSignalCcommit,
                  .signal = SIGHUP,
                  .last_line = "done"},
        FaultCase{.name = "InterruptToCcommitAloneWaitsForGit",
                  .git = kUntilSent + "echo done\n",
                  .act = Act::kSignalCcommit,
                  .signal = SIGINT,
                  .last_line = "done"},
        FaultCase{.name = "ReaderOfOutputGoesAwayWhileGitRuns",
                  .git = kUntilSent + "echo done\n",
                  .setup = [](ProcessSpec& s) { s.stdout_pipe = true; },
                  .act = Act::kCloseStdout,
                  .died_of = SIGPIPE},
        FaultCase{.name = "BrokenOutputWithPipeSignalIgnored",
                  .git = kRecordMessage,
                  .setup =
                      [](ProcessSpec& s) {
                        s.stdout_pipe = true;
                        s.ignored_signals = {SIGPIPE};
                      },
                  .act = Act::kCloseStdout,
                  .check = ExpectMessageCommitted},
        FaultCase{.name = "OutputAndErrorClosedAtStart",
                  .git = kRecordMessage,
                  .setup =
                      [](ProcessSpec& s) {
                        s.closed_fds = {1, 2};
                      },
                  .check = ExpectMessageCommitted},
        FaultCase{.name = "InputClosedAtStart",
                  .git = kRecordMessage,
                  .setup = [](ProcessSpec& s) { s.closed_fds = {0}; },
                  .exit_code = 1,
                  .git_runs = false},
        FaultCase{.name = "ChildSignalIgnoredAtStart",
                  .git = "",
                  .setup = [](ProcessSpec& s) { s.ignored_signals = {SIGCHLD}; },
                  .check =
                      [](const FakeGitRun& run) {
                        // git must be able to wait for its hooks.
                        EXPECT_NE(run.log("probe").find("CHLD: default\n"), std::string::npos) << run.log("probe");
                      }},
        FaultCase{.name = "ChildSignalBlockedAtStart",
                  .git = "",
                  .setup = [](ProcessSpec& s) { s.blocked_signals = {SIGCHLD}; },
                  .check =
                      [](const FakeGitRun& run) {
                        EXPECT_NE(run.log("probe").find("CHLD: default\n"), std::string::npos) << run.log("probe");
                        EXPECT_NE(run.log("probe").find("mask: blocked\n"), std::string::npos) << run.log("probe");
                      }},
        FaultCase{.name = "ChildSignalBlockedAtStartWithAChildOnThePipe",
                  .git = kSleeper + "echo bye\n",
                  .setup = [](ProcessSpec& s) { s.blocked_signals = {SIGCHLD}; },
                  .last_line = "bye"},
        FaultCase{.name = "ChildThatCcommitDidNotStart",
                  .git = kUntilTheOtherChildIsGone + "echo done\n",
                  .setup =
                      [](ProcessSpec& s) {
                        s.argv = {"/bin/sh", "-c", kStartTheOtherChild, CcommitBinary(), kUntilGo};
                      },
                  .last_line = "done"},
        FaultCase{.name = "MessageFileTooLarge",
                  .git = kRecordMessage,
                  .setup =
                      [](ProcessSpec& s) {
                        s.file_size_limit = 8;
                        s.ignored_signals = {SIGXFSZ};
                        s.stdout_pipe = true;
                      },
                  .last_line = "write TMP/git_commit_[0-9]+: " + ErrorPattern(EFBIG),
                  .git_runs = false},
        FaultCase{.name = "MessageFileTooLargeWithSignal",
                  .git = kRecordMessage,
                  .setup =
                      [](ProcessSpec& s) {
                        s.file_size_limit = 8;
                        s.stdout_pipe = true;
                      },
                  .died_of = SIGXFSZ,
                  .git_runs = false},
        FaultCase{.name = "InputLeftNonBlockingWaitsForLateAnswers",
                  .git = kRecordMessage,
                  .setup =
                      [](ProcessSpec& s) {
                        s.argv = NonBlocking(0);
                        s.input_steps = {"1\nui\nadd menu\n", "body\n", "\n#7\n"};
                        s.step_when_wanted = true;
                      },
                  .last_line = "committed",
                  .check =
                      [](const FakeGitRun& run) {
                        EXPECT_EQ(run.log("message"), "feat(ui): add menu\n\nbody\n\nCloses fix #7");
                      }},
        FaultCase{.name = "OutputLeftNonBlockingGetsTheWholeVerdict",
                  .git = "head -c 600000 /dev/zero | tr '\\0' x\necho\necho '[main 1234567] verdict'\n",
                  .setup =
                      [](ProcessSpec& s) {
                        s.argv = NonBlocking(1);
                        s.stdout_pipe = true;
                      },
                  .act = Act::kReadStdoutLate,
                  .last_line = "\\[main 1234567\\] verdict",
                  .check_output =
                      [](const std::string& out) {
                        EXPECT_NE(out.find(std::string(600000, 'x') + "\n[main"), std::string::npos);
                      }},
        FaultCase{.name = "TwoRunsShareOneAnswersFile",
                  .git = kAppendMessage,
                  .setup =
                      [](ProcessSpec& s) {
                        s.argv = {"/bin/sh", "-c", "\"$0\" && \"$0\"", CcommitBinary()};
                        s.input = kAnswers + kSecondAnswers;
                      },
                  .last_line = "committed",
                  .check =
                      [](const FakeGitRun& run) {
                        EXPECT_EQ(run.log("messages"), kMessage + "--\n" + kSecondMessage + "--\n");
                      }},
        FaultCase{.name = "ShellScriptGoesOnAfterCcommit",
                  .git = kRecordMessage,
                  .setup =
                      [](ProcessSpec& s) {
                        s.argv = {"/bin/bash"};
                        s.input = "\"$CCOMMIT\"\n" + kAnswers + "echo after ccommit\n";
                        s.env["CCOMMIT"] = CcommitBinary();
                      },
                  .last_line = "after ccommit",
                  .check = ExpectMessageCommitted},
        FaultCase{.name = "AnswerFromAFileTooLargeForMemory",
                  .git = kRecordMessage,
                  .setup =
                      [](ProcessSpec& s) {
                        s.input = "1\nui\nadd menu\n" + HugeAnswer() + "\n\n\n";
                        s.address_space_limit = 48'000'000;
                      },
                  .exit_code = 3,
                  .last_line = kOutOfMemory,
                  .git_runs = false},
        FaultCase{.name = "AnswerFromAPipeTooLargeForMemory",
                  .git = kRecordMessage,
                  .setup =
                      [](ProcessSpec& s) {
                        s.input_steps = {"1\nui\nadd menu\n" + HugeAnswer() + "\n\n\n"};
                        s.address_space_limit = 48'000'000;
                      },
                  .exit_code = 3,
                  .last_line = kOutOfMemory,
                  .git_runs = false},
        FaultCase{.name = "GitFloodsPastTheBound",
                  .git = "echo first\nyes xxxxxxxxxxxxxxx | head -c 160000000\necho '[main 1234567] verdict'\n",
                  .setup = [](ProcessSpec& s) { s.address_space_limit = 120'000'000; },
                  .last_line = "\\[main 1234567\\] verdict",
                  .check_output =
                      [](const std::string& out) {
                        EXPECT_NE(out.find("\nfirst\n"), std::string::npos);
                        const std::size_t marker = out.find("\n" + kLeftOutBefore);
                        ASSERT_NE(marker, std::string::npos);
                        const std::size_t end = out.find('\n', marker + 1);
                        EXPECT_TRUE(IsLeftOutLine(out.substr(marker + 1, end - marker - 1)));
                        // The head ends with its last whole line, the tail starts with its first.
                        EXPECT_EQ(out.substr(marker - 16, 17), "\nxxxxxxxxxxxxxxx\n");
                        EXPECT_EQ(out.substr(end + 1, 16), "xxxxxxxxxxxxxxx\n");
                        EXPECT_LT(out.size(), std::size_t{70} << 20);
                        ExpectTheLeftOutCountExact(
                            out, "first\n",
                            std::strlen("first\n") + 160000000 + std::strlen("[main 1234567] verdict\n"));
                      }},
        // Just room for the file, the capture and the watch on git's exit.
        // (git is the probe: the shell that fakes git needs more than that.)
        FaultCase{.name = "FewDescriptorsStillEndWithGit",
                  .git = "",
                  .setup = [](ProcessSpec& s) { s.open_files_limit = kDescriptorsForGit; }},
        // One fewer: git is not started, since nothing could tell when it ends.
        FaultCase{.name = "TooFewDescriptorsToWatchGit",
                  .git = "",
                  .setup = [](ProcessSpec& s) { s.open_files_limit = kDescriptorsForGit - 1; },
                  .last_line = "fork/exec /.*/bin/git: " + ErrorPattern(EMFILE),
                  .git_runs = false},
        FaultCase{.name = "UmaskThatWouldHideTheFile",
                  .git = "for a; do f=$a; done\nls -ln \"$f\" | cut -c1-10 > \"$FAKE_GIT_LOG/mode\"\n",
                  .setup = [](ProcessSpec& s) { s.umask = 0477; },
                  .check = [](const FakeGitRun& run) { EXPECT_EQ(run.log("mode"), "-rw-------\n"); }},
        FaultCase{.name = "TmpdirNameTooLong",
                  .git = kRecordMessage,
                  .setup = [](ProcessSpec& s) { s.env["TMPDIR"] = *s.env["TMPDIR"] + "/" + std::string(300, 'd'); },
                  .last_line = "open TMP/d+/git_commit_[0-9]+: " + ErrorPattern(ENAMETOOLONG),
                  .git_runs = false},
        // Removed before the relay, the file cannot outlive a SIGKILL there.
        FaultCase{.name = "FileGoneWhileTheRelayIsBlocked",
                  .git = kAnswerLargerThanAPipe,
                  .setup = [](ProcessSpec& s) { s.stdout_pipe = true; },
                  .act = Act::kSignalWhenRelayBlocked,
                  .signal = SIGKILL,
                  .died_of = SIGKILL},
        // git is reaped by then: its pid may be another process's already.
        FaultCase{.name = "TermDuringABlockedRelayGoesToNoOneElse",
                  .git = kAnswerLargerThanAPipe,
                  .setup =
                      [](ProcessSpec& s) {
                        s.stdout_pipe = true;
                        s.kill_only_self = true;
                      },
                  .act = Act::kSignalWhenRelayBlocked,
                  .signal = SIGTERM,
                  .died_of = SIGTERM,
                  .needs = KillConfinementMissing},
        FaultCase{.name = "InterruptDuringABlockedRelayEndsCcommit",
                  .git = kAnswerLargerThanAPipe,
                  .setup =
                      [](ProcessSpec& s) {
                        s.stdout_pipe = true;
                        s.kill_only_self = true;
                      },
                  .act = Act::kSignalWhenRelayBlocked,
                  .signal = SIGINT,
                  .died_of = SIGINT,
                  .needs = KillConfinementMissing},
        FaultCase{.name = "GitClosesItsOutputAndLingers",
                  .git = kLingerWithOutputClosed,
                  .last_line = "closing",
                  .check = ExpectCcommitIdleWhileGitLingers,
                  .needs = ProcMissing},
        // ccommit is stopped while git writes, so git is gone before any of it is read.
        FaultCase{.name = "GitExitsLeavingALargePipeFull",
                  .git = "kill -STOP $PPID\nexec \"$PIPE_FILLER\"\n",
                  .setup = [](ProcessSpec& s) { s.env["PIPE_FILLER"] = CCOMMIT_PIPE_FILLER; },
                  .act = Act::kContinueWhenGitIsGone,
                  .last_line = "end",
                  .needs = [] { return ProcMissing().empty() ? PipeGrowthMissing() : ProcMissing(); }},
        // The same once the first 32 MiB have filled the head of the capture:
        // its tail is read a ring's step at a time, far less than the pipe
        // holds, so the end is there only if the reads go on after git exits.
        FaultCase{.name = "GitExitsLeavingALargePipeFullPastTheHead",
                  .git = "head -c 33554432 /dev/zero | tr '\\0' x\necho\nexec \"$PIPE_FILLER\" stop\n",
                  .setup = [](ProcessSpec& s) { s.env["PIPE_FILLER"] = CCOMMIT_PIPE_FILLER; },
                  .act = Act::kContinueWhenGitIsGone,
                  .last_line = "end",
                  .check_output =
                      [](const std::string& out) {
                        EXPECT_NE(out.find("\n" + std::string((1 << 20) - 4, 'x') + "\nend\n"), std::string::npos);
                      },
                  .needs = [] { return ProcMissing().empty() ? PipeGrowthMissing() : ProcMissing(); }},
        // Its row above checks what git inherits; ccommit itself must still
        // be able to wait for git, and show its answer.
        FaultCase{.name = "ChildSignalIgnoredAtStartStillShowsGitsAnswer",
                  .git = kRecordMessage,
                  .setup = [](ProcessSpec& s) { s.ignored_signals = {SIGCHLD}; },
                  .last_line = "committed",
                  .check = ExpectMessageCommitted},
        // At 3, the first slot any start-up code of ours could take.
        FaultCase{.name = "DescriptorThreeLeftOpenDoesNotReachGit",
                  .git = "",
                  .setup =
                      [](ProcessSpec& s) {
                        s.argv = {"/bin/sh", "-c", "exec 3</dev/null; exec \"$0\"", CcommitBinary()};
                      },
                  .check =
                      [](const FakeGitRun& run) {
                        EXPECT_NE(run.log("probe").find("stdin: devnull\nfds:\n"), std::string::npos)
                            << run.log("probe");
                      }},
        // A caller that ignores Ctrl-C (a script under nohup, or one that
        // traps it) is not ended by it through us when git dies of it.
        FaultCase{.name = "InterruptIgnoredAtStartStaysIgnoredWhenGitDiesOfIt",
                  .git = "exec env --default-signal=INT sh -c 'kill -INT $$'\n",
                  .setup = [](ProcessSpec& s) { s.ignored_signals = {SIGINT}; },
                  .last_line = "signal: interrupt"},
        FaultCase{.name = "OutputAndErrorClosedAtStartStayOffTheMessageFile",
                  .git = kRecordLinks + kRecordMessage,
                  .setup =
                      [](ProcessSpec& s) {
                        s.closed_fds = {1, 2};
                      },
                  .check = ExpectStandardDescriptorsOffTheMessageFile,
                  .needs = ProcMissing}),
    [](const ::testing::TestParamInfo<FaultCase>& row) { return row.param.name; });

#ifdef CCOMMIT_SECCOMP_EXEC
// Sandboxes refuse new system calls in either of two ways; neither may cost
// the commit, since a plain start and a SIGCHLD watch still work.
FaultCase CommitUnderSeccomp(const char* calls, const char* error) {
  return FaultCase{.name = std::string(calls) + "RefusedWith" + error,
                   .git = kRecordMessage,
                   .setup = [calls, error](ProcessSpec& s) { s.argv = UnderSeccomp(calls, error); },
                   .last_line = "committed",
                   .check = ExpectMessageCommitted,
                   .needs = KillConfinementMissing};
}

// A hook leaves a child on git's output, and git exits only once ccommit has
// read all it said and sleeps again: then nothing but the exit itself can
// wake ccommit, and a ccommit that waited for the end of git's output would
// wait for the hook's child.  (A git that exited while ccommit was still
// awake would be found gone by luck.)  Whether git saw that moment is noted.
const std::string kExitWhileAHookChildHoldsTheOutput =
    "sh -c '" + kSleeper + "'\n" + kRecordMessage + "\"$UNTIL_READ\" $PPID\nnote waited $?\n";

// Where pidfd_open is refused, ccommit learns of git's exit from SIGCHLD alone.
FaultCase HookChildOnThePipeWithPidfdRefused(const char* error) {
  return FaultCase{.name = std::string("HookChildOnThePipeWithPidfdRefusedWith") + error,
                   .git = kExitWhileAHookChildHoldsTheOutput,
                   .setup =
                       [error](ProcessSpec& s) {
                         s.argv = UnderSeccomp("pidfd", error);
                         s.env["UNTIL_READ"] = CCOMMIT_UNTIL_READ;
                       },
                   .last_line = "committed",
                   .check =
                       [](const FakeGitRun& run) {
                         ExpectMessageCommitted(run);
                         EXPECT_EQ(run.log("waited"), "0\n") << "git never saw ccommit take its output and sleep";
                       },
                   .needs = KillConfinementMissing};
}

// git writes its last line only when ccommit has read what came before and
// is about to look for git's exit, and exits at once; the gate holds that
// look until git is gone.  The line is there only if ccommit reads on after
// it learns of the exit.  (Left to itself, ccommit's next read takes the
// line before it looks: the loss would show only when ccommit lost the
// processor between the two.)
const std::string kLastLineOnCue =
    "echo first\nuntil [ -e \"$FAKE_GIT_LOG/go\" ]; do sleep 0.01; done\necho '[main 1234567] verdict'\n";

std::string GateMissing() {
  ProcessSpec gate{.argv = {CCOMMIT_WAIT_GATE, "/nonexistent/go", "/bin/true"}};
  return RunProcess(gate).exit_code() == 0 ? "" : "seccomp user notification (SECCOMP_USER_NOTIF_FLAG_CONTINUE)";
}

// With a pidfd on git, or under a filter that leaves ccommit SIGCHLD.
FaultCase LastLineBeforeTheExitIsLearned(bool pidfd_refused) {
  return FaultCase{
      .name = std::string("LastLineBeforeTheExitIsLearned") + (pidfd_refused ? "WithPidfdRefused" : ""),
      .git = kLastLineOnCue,
      .setup =
          [pidfd_refused](ProcessSpec& s) {
            s.argv = pidfd_refused ? UnderSeccomp("pidfd", "ENOSYS") : std::vector{CcommitBinary()};
            s.argv.insert(s.argv.begin(), {CCOMMIT_WAIT_GATE, *s.env["FAKE_GIT_LOG"] + "/go"});
          },
      .last_line = "\\[main 1234567\\] verdict",
      .check_output = [](const std::string& out) { EXPECT_NE(out.find("first\n"), std::string::npos) << out; },
      .needs = GateMissing};
}

INSTANTIATE_TEST_SUITE_P(Seccomp, FaultTest,
                         ::testing::Values(CommitUnderSeccomp("pidfd", "ENOSYS"), CommitUnderSeccomp("pidfd", "EPERM"),
                                           CommitUnderSeccomp("clone", "ENOSYS"), CommitUnderSeccomp("clone", "EPERM"),
                                           HookChildOnThePipeWithPidfdRefused("ENOSYS"),
                                           HookChildOnThePipeWithPidfdRefused("EPERM"),
                                           LastLineBeforeTheExitIsLearned(false), LastLineBeforeTheExitIsLearned(true)),
                         [](const ::testing::TestParamInfo<FaultCase>& row) { return row.param.name; });
#endif

// One row for each signal meant to be guarded, and for any the code guards
// beyond them.
std::vector<FaultCase> SignalRows() {
  std::vector<int> signals = IntendedGuardedSignals();
  for (int sig : GuardedSignals()) {
    if (std::find(signals.begin(), signals.end(), sig) == signals.end()) signals.push_back(sig);
  }
  std::vector<FaultCase> rows;
  for (int sig : signals) rows.push_back(SignalToCcommitWhileGitRuns(sig));
  return rows;
}

INSTANTIATE_TEST_SUITE_P(EachGuardedSignal, FaultTest, ::testing::ValuesIn(SignalRows()),
                         [](const ::testing::TestParamInfo<FaultCase>& row) { return row.param.name; });

// Signals that come from the terminal: to the whole foreground process group.
struct TerminalFaultCase {
  std::string name;
  std::string git;
  std::function<void(Terminal&)> act;
  int died_of;
  std::string last_line;
  // The file the fake writes once it is ready for the act: its traps set.
  std::string ready = "started";
};

class TerminalFaultTest : public ::testing::TestWithParam<TerminalFaultCase> {};

TEST_P(TerminalFaultTest, LeavesNoFileAndEndsAsItShould) {
  const TerminalFaultCase& c = GetParam();
  FakeGitRun run;
  run.ReplaceGit(kPreamble + c.git);
  int status;
  {
    Terminal term({CcommitBinary()}, run.environment());
    ASSERT_TRUE(term.ok());
    ASSERT_TRUE(term.WaitFor("(必填): "));
    term.Type(kAnswers);
    ASSERT_TRUE(WaitForFile(run.log_path(c.ready))) << term.screen();
    c.act(term);
    if (!c.last_line.empty()) {
      EXPECT_TRUE(term.WaitFor(c.last_line + "\r\n")) << term.screen();
    }
    status = term.Wait();
  }
  KillLeftovers(run);
  if (c.died_of) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.died_of) << status;
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(ListDir(run.tmp()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, TerminalFaultTest,
    ::testing::Values(TerminalFaultCase{"CtrlCEndsGitThenCcommit", "exec sleep 30\n",
                                        [](Terminal& term) { term.Type("\x03"); }, SIGINT, "signal: interrupt"},
                      TerminalFaultCase{"CtrlBackslashEndsGitThenCcommit", "exec sleep 30\n",
                                        [](Terminal& term) { term.Type("\x1c"); }, SIGQUIT, "signal: quit"},
                      TerminalFaultCase{"CtrlCThatGitSurvivesIsNotFatal",
                                        "trap 'note got INT' INT\nnote trapping\n"
                                        "until [ -e \"$FAKE_GIT_LOG/got\" ]; do sleep 0.01; done\necho finished\n",
                                        [](Terminal& term) { term.Type("\x03"); }, 0, "finished", "trapping"},
                      TerminalFaultCase{"TermToTheProcessGroup", "exec sleep 30\n",
                                        [](Terminal& term) { ::kill(-term.pid(), SIGTERM); }, SIGTERM, ""},
                      TerminalFaultCase{"TerminalClosed", "exec sleep 30\n", [](Terminal& term) { term.HangUp(); },
                                        SIGHUP, ""}),
    [](const ::testing::TestParamInfo<TerminalFaultCase>& row) { return row.param.name; });

// A stack this small overflows somewhere in the run, at some sizes while
// the file exists: the guard's handler runs on a stack of its own and still
// removes it.  Each size runs a few times, since where the overflow comes
// varies from start to start.
TEST(SmallStackTest, LeavesNoFileAtAnySize) {
  for (int kib = 16; kib <= 32; kib += 2) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      SCOPED_TRACE(std::to_string(kib) + " KiB");
      FakeGitRun run;
      run.ReplaceGit(kPreamble + kRecordMessage);
      const std::string limit = "ulimit -S -s " + std::to_string(kib) + " && exec \"$0\"";
      run.spec.argv = {"/bin/sh", "-c", limit, CcommitBinary()};
      run.spec.input = kAnswers;
      const ProcessResult r = RunProcess(run.spec);
      EXPECT_TRUE(r.exit_code() == 0 || r.term_signal() == SIGSEGV) << r.status << r.out << r.err;
      EXPECT_EQ(ListDir(run.tmp()), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace ccommit::testing
