// Faults injected around a real run of the binary: a git that misbehaves,
// signals, broken output, failing writes.  Whatever happens, no message file
// is left in TMPDIR and nothing hangs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <functional>
#include <regex>

#include "commit/temp_file.h"
#include "support/fake_git.h"
#include "support/process.h"
#include "support/terminal.h"

namespace ccommit::testing {
namespace {

// Type 1 with scope ui and subject "add menu", then three empty answers. These produce exactly
// kMessage.
const std::string kAnswers = "1\nui\nadd menu\n\n\n\n";
const std::string kMessage = "feat(ui): add menu\n\n";

// Every fake git announces itself first, so that the test knows when to act.
const std::string kPreamble = "#!/bin/sh\necho $$ > \"$FAKE_GIT_LOG/started\"\n";
// Sleeps in a way that a trapped signal can cut short.
const std::string kTrapAndSleep =
    "for s in TERM HUP INT; do trap \"echo $s > \\\"\\$FAKE_GIT_LOG/got\\\"; exit 1\" $s; done\n"
    "sleep 30 & echo $! > \"$FAKE_GIT_LOG/sleeper\"\necho > \"$FAKE_GIT_LOG/trapping\"\nwait\necho finished\n";

// What the test does once the fake git has written its ready file: nothing, send ccommit `signal`,
// close the test's read end of ccommit's stdout pipe, or start draining that pipe only after a
// delay.
enum class Act { kNothing, kSignalCcommit, kCloseStdout, kReadStdoutLate };

// One row of the fault table: the fake git to install, how ccommit is started, what the test does
// while git runs, and the outcome expected.
struct FaultCase {
  std::string name;
  std::string git;  // the fake's script after the preamble; empty: the probe itself is git
  // Runs after argv and input are set, so a row may replace either one or add limits and signal
  // settings.
  std::function<void(ProcessSpec&)> setup = [](ProcessSpec&) {};
  Act act = Act::kNothing;
  int signal = 0;  // sent to ccommit with kSignalCcommit
  // The file the fake writes once it is ready for the act: its traps set.
  std::string ready = "started";
  // Expected: an exit status, or else the signal that ended ccommit.
  int exit_code = 0;
  // When died_of is nonzero, exit_code is not used; the run must report -1 as its exit code and
  // this signal as its end.
  int died_of = 0;
  std::string last_line = "";  // a pattern for the last line of output; TMP is the run's TMPDIR
  // Whether the fake reached its preamble, seen through the "started" file it writes.
  bool git_runs = true;
  std::string git_got = "";  // the signal the fake trapped, if any
  // check inspects the files the fake wrote under its log directory; check_output inspects
  // ccommit's combined output.
  std::function<void(const FakeGitRun&)> check = [](const FakeGitRun&) {};
  std::function<void(const std::string&)> check_output = [](const std::string&) {};
  bool address_space_limited = false;  // the row sets RLIMIT_AS
  bool needs_pidfd = false;            // the row counts on git's exit being watched through a pidfd
};

// The background sleeps that some fakes leave behind; git itself is always
// reaped by then, so its pid is never signalled (it may belong to another
// process by now).
void KillLeftovers(const FakeGitRun& run) {
  // Only fakes that background a sleep write "sleeper"; for the rest log() returns empty and
  // nothing is killed.
  std::string pid = run.log("sleeper");
  if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
}

// Everything from `fd` up to end of file, begun after `delay_ms`, so that a
// writer has long met a full pipe by then.
std::string ReadAll(int fd, int delay_ms) {
  ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
  // Reads until end of file or a real error. A read cut short by a signal (EINTR) is retried, not
  // taken as the end.
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return text;
    }
  }
}

// Address-space limits cannot hold a sanitizer's shadow memory.
bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  // GCC defines __SANITIZE_ADDRESS__, while clang reports the sanitizer through __has_feature.
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, LeavesNoFileAndEndsAsItShould) {
  const FaultCase& c = GetParam();
  // Rows that set RLIMIT_AS are skipped under AddressSanitizer.
  if (c.address_space_limited && UnderSanitizer()) GTEST_SKIP() << "an address-space limit and a sanitizer";
#ifdef CCOMMIT_TEST_FORK_SPAWN
  // In the fork spawn build git is watched through a pipe, so rows that count on a pidfd are
  // skipped.
  if (c.needs_pidfd) GTEST_SKIP() << "git is started by fork, watched through a pipe";
#endif
  FakeGitRun run;
  // An empty script installs the probe binary as git. Its report, read back through log("probe"),
  // describes what git inherited.
  if (c.git.empty()) {
    std::filesystem::remove(run.bin() + "/git");
    std::filesystem::create_symlink(CCOMMIT_GIT_PROBE, run.bin() + "/git");
  } else {
    // The preamble comes first, so every scripted fake writes "started" before doing anything
    // else.
    run.ReplaceGit(kPreamble + c.git);
  }
  run.spec.argv = {CcommitBinary()};
  run.spec.input = kAnswers;
  c.setup(run.spec);
  ProcessResult r;
  {
    Process ccommit(run.spec);
    std::string piped;
    if (c.act != Act::kNothing) {
      // The signal or close waits for the row's ready file. For trapping fakes that is "trapping",
      // written only after the traps are set, so the signal cannot arrive before git can catch it.
      ASSERT_TRUE(WaitForFile(run.log_path(c.ready))) << "git never got ready";
      if (c.act == Act::kSignalCcommit) ::kill(ccommit.pid(), c.signal);
      if (c.act == Act::kCloseStdout) ccommit.CloseStdoutRead();
      // Draining begins 300 ms late, so that ccommit's writes have met a full pipe by then.
      if (c.act == Act::kReadStdoutLate) piped = ReadAll(ccommit.stdout_read(), 300);
    }
    // A hang shows up as r.timed_out, not as a stuck test.
    r = ccommit.Wait(20);
    // Anything still left in the pipe after the wait is read once, up to 64 KiB, and added to what
    // was read earlier.
    if (ccommit.stdout_read() >= 0) {
      char buffer[65536];
      ssize_t n = ::read(ccommit.stdout_read(), buffer, sizeof buffer);
      if (n > 0) piped.append(buffer, static_cast<std::size_t>(n));
    }
    // The piped text was written before whatever RunProcess captured, so it goes in front.
    r.out.insert(0, piped);
  }
  // Runs after the Process scope has closed, when git has been reaped.
  KillLeftovers(run);

  EXPECT_FALSE(r.timed_out) << "ccommit hung";
  // A run ended by a signal reports -1 as its exit code.
  EXPECT_EQ(r.exit_code(), c.died_of ? -1 : c.exit_code) << r.out << r.err;
  EXPECT_EQ(r.term_signal(), c.died_of) << r.out << r.err;
  if (!c.last_line.empty()) {
    // TMP becomes the run's actual TMPDIR. The path is put into the pattern as it is, not escaped.
    std::string pattern = std::regex_replace(c.last_line, std::regex("TMP"), run.tmp());
    EXPECT_TRUE(std::regex_match(LastLine(r.out), std::regex(pattern))) << LastLine(r.out).substr(0, 200);
  }
  EXPECT_EQ(std::filesystem::exists(run.log_path("started")), c.git_runs);
  if (!c.git_got.empty()) {
    // ccommit passes the signal on and ends at once; git answers in its own time.
    for (int i = 0; i < 2500 && run.log("got").empty(); ++i) ::usleep(2000);
  }
  // A row expecting "TERM" needs the file to read "TERM\n". A row expecting nothing needs the file
  // absent or empty.
  EXPECT_EQ(run.log("got"), c.git_got.empty() ? "" : c.git_got + "\n");
  // The invariant every row shares: no message file is left in TMPDIR.
  EXPECT_EQ(ListDir(run.tmp()), std::vector<std::string>{});
  c.check(run);
  c.check_output(r.out);
}

void ExpectMessageCommitted(const FakeGitRun& run) {
  EXPECT_EQ(ReadFile(run.log_path("message")), kMessage);
}
// The loop leaves f holding the last argument, the message file. Copying it keeps the message
// after ccommit removes the file. The fake then prints "committed".
const std::string kRecordMessage = "for a; do f=$a; done\ncp \"$f\" \"$FAKE_GIT_LOG/message\"\necho committed\n";
// Keeps every message it is given, for rows that run ccommit more than once.
const std::string kAppendMessage =
    "for a; do f=$a; done\ncat \"$f\" >> \"$FAKE_GIT_LOG/messages\"\necho -- >> \"$FAKE_GIT_LOG/messages\"\n"
    "echo committed\n";
// Type 2 gives fix, so these answers produce kSecondMessage.
const std::string kSecondAnswers = "2\ncore\nfix crash\n\n\n\n";
const std::string kSecondMessage = "fix(core): fix crash\n\n";
// Larger than the rows' address-space limit allows ccommit to hold.
std::string HugeAnswer() {
  // 64 << 20 is 67,108,864 bytes, more than the 48,000,000-byte address-space limit the memory
  // rows set.
  return std::string(64 << 20, 'x');
}

std::vector<std::string> NonBlocking(int fd) {
  // The argv runs ccommit through the NonblockingExec helper, passing it the descriptor number and
  // then "--" before ccommit's path. Rows pass 0 for input and 1 for output.
  return {NonblockingExec(), std::to_string(fd), "--", CcommitBinary()};
}

// The name lambda makes each row's name the suffix of its test.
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
        FaultCase{.name = "GitLeavesABackgroundChildOnThePipe",
                  .git = "sleep 30 & echo $! > \"$FAKE_GIT_LOG/sleeper\"\necho bye\n",
                  .last_line = "bye"},
        FaultCase{.name = "GitSeesNullInputAndNoStrayDescriptor",
                  .git = "",
                  .setup =
                      [](ProcessSpec& s) {
                        int fd = ::open("/dev/null", O_RDONLY);
                        // ccommit gets /dev/null and a duplicate of it at 20 or above. The probe
                        // must still see stdin as /dev/null and list no extra descriptors, so
                        // neither one reaches git.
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
                        // A SIGQUIT ignored when ccommit starts stays ignored in git. Every other
                        // signal listed arrives at its default, with the mask clear and no
                        // controlling terminal.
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
                  .git = "sleep 0.3\necho done\n",
                  .setup = [](ProcessSpec& s) { s.ignored_signals = {SIGHUP}; },
                  .act = Act::kSignalCcommit,
                  .signal = SIGHUP,
                  .last_line = "done"},
        FaultCase{.name = "InterruptToCcommitAloneWaitsForGit",
                  .git = "sleep 0.3\necho done\n",
                  .act = Act::kSignalCcommit,
                  .signal = SIGINT,
                  .last_line = "done"},
        FaultCase{.name = "ReaderOfOutputGoesAwayWhileGitRuns",
                  .git = "sleep 0.3\necho done\n",
                  .setup = [](ProcessSpec& s) { s.stdout_pipe = true; },
                  .act = Act::kCloseStdout,
                  .died_of = SIGPIPE},
        FaultCase{.name = "BrokenOutputWithPipeSignalIgnored",
                  .git = kRecordMessage,
                  .setup =
                      [](ProcessSpec& s) {
                        s.stdout_pipe = true;
                        // With SIGPIPE ignored, losing the reader does not end ccommit, and the
                        // commit still happens.
                        s.ignored_signals = {SIGPIPE};
                      },
                  .act = Act::kCloseStdout,
                  .check = ExpectMessageCommitted},
        FaultCase{.name = "OutputAndErrorClosedAtStart",
                  .git = kRecordMessage,
                  .setup =
                      [](ProcessSpec& s) {
                        // Without stdout and stderr the run must still commit the whole message.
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
                        // An ignored SIGCHLD at start is passed on to git as ignored.
                        EXPECT_NE(run.log("probe").find("CHLD: ignored\n"), std::string::npos) << run.log("probe");
                      }},
        FaultCase{.name = "ChildSignalBlockedAtStart",
                  .git = "",
                  .setup = [](ProcessSpec& s) { s.blocked_signals = {SIGCHLD}; },
                  .check =
                      [](const FakeGitRun& run) {
                        EXPECT_NE(run.log("probe").find("CHLD: default\n"), std::string::npos) << run.log("probe");
                        // A blocked SIGCHLD reaches git as blocked, while its disposition stays
                        // default.
                        EXPECT_NE(run.log("probe").find("mask: blocked\n"), std::string::npos) << run.log("probe");
                      }},
        FaultCase{.name = "ChildSignalBlockedAtStartWithAChildOnThePipe",
                  .git = "sleep 30 & echo $! > \"$FAKE_GIT_LOG/sleeper\"\necho bye\n",
                  .setup = [](ProcessSpec& s) { s.blocked_signals = {SIGCHLD}; },
                  .last_line = "bye"},
        FaultCase{.name = "ChildThatCcommitDidNotStart",
                  .git = "sleep 0.4\necho done\n",
                  .setup =
                      [](ProcessSpec& s) {
                        // The shell backgrounds a 0.1 s sleep and then execs ccommit, so ccommit
                        // inherits a child it never started. That child exits first, and ccommit
                        // must still wait for git's "done".
                        s.argv = {"/bin/sh", "-c", "sleep 0.1 & exec \"$0\"", CcommitBinary()};
                      },
                  .last_line = "done"},
        FaultCase{.name = "MessageFileTooLarge",
                  .git = kRecordMessage,
                  .setup =
                      [](ProcessSpec& s) {
                        s.file_size_limit = 8;
                        // kMessage is 20 bytes, more than the 8-byte file limit. With SIGXFSZ
                        // ignored the write fails with "File too large", and git is never started.
                        s.ignored_signals = {SIGXFSZ};
                        s.stdout_pipe = true;
                      },
                  .last_line = "write TMP/git_commit_[0-9]+: File too large",
                  .git_runs = false},
        FaultCase{.name = "MessageFileTooLargeWithSignal",
                  .git = kRecordMessage,
                  .setup =
                      [](ProcessSpec& s) {
                        s.file_size_limit = 8;
                        // The same limit with SIGXFSZ left at its default: the signal ends ccommit
                        // and git never runs.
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
                        // Both runs read one stdin. The first must take only its own six lines, or
                        // the second finds no answers; the messages log must show both messages in
                        // order.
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
                        // bash reads its script from the same stdin, with ccommit's answers in the
                        // middle. The final echo is only run if ccommit reads no further than its
                        // own answers.
                        s.env["CCOMMIT"] = CcommitBinary();
                      },
                  .last_line = "after ccommit",
                  .check = ExpectMessageCommitted},
        FaultCase{.name = "AnswerFromAFileTooLargeForMemory",
                  .git = kRecordMessage,
                  .setup =
                      [](ProcessSpec& s) {
                        s.input = "1\nui\nadd menu\n" + HugeAnswer() + "\n\n\n";
                        // The body answer is too large for the 48 MB limit. ccommit exits with 3
                        // and its out-of-memory line, and git is never started.
                        s.address_space_limit = 48'000'000;
                      },
                  .exit_code = 3,
                  .last_line = "内存不足, 未提交任何内容",
                  .git_runs = false,
                  .address_space_limited = true},
        FaultCase{.name = "AnswerFromAPipeTooLargeForMemory",
                  .git = kRecordMessage,
                  .setup =
                      [](ProcessSpec& s) {
                        s.input_steps = {"1\nui\nadd menu\n" + HugeAnswer() + "\n\n\n"};
                        // The same oversized answer, fed through a pipe in one write instead of
                        // from a file.
                        s.address_space_limit = 48'000'000;
                      },
                  .exit_code = 3,
                  .last_line = "内存不足, 未提交任何内容",
                  .git_runs = false,
                  .address_space_limited = true},
        FaultCase{.name = "GitFloodsPastTheBound",
                  .git = "echo first\nyes xxxxxxxxxxxxxxx | head -c 160000000\necho '[main 1234567] verdict'\n",
                  .setup = [](ProcessSpec& s) { s.address_space_limit = 120'000'000; },
                  .last_line = "\\[main 1234567\\] verdict",
                  .check_output =
                      [](const std::string& out) {
                        // git prints 160,000,000 bytes under a 120 MB address-space limit. The
                        // start ("first") and the final verdict must both survive.
                        EXPECT_NE(out.find("\nfirst\n"), std::string::npos);
                        const std::size_t marker = out.find("\n[ccommit: 此处略去 git 输出的 ");
                        ASSERT_NE(marker, std::string::npos);
                        const std::size_t end = out.find('\n', marker + 1);
                        // The middle is replaced by one marker line that gives the number of bytes
                        // left out.
                        EXPECT_TRUE(std::regex_match(out.substr(marker + 1, end - marker - 1),
                                                     std::regex("\\[ccommit: 此处略去 git 输出的 [0-9]+ 字节\\]")));
                        // After the marker, output resumes at a line start: one full 16-byte line
                        // from yes, 15 x's and a line feed.
                        EXPECT_EQ(out.substr(end + 1, 16), "xxxxxxxxxxxxxxx\n");
                        // 70 << 20 is 73,400,320 bytes, an upper bound on what reaches the output.
                        EXPECT_LT(out.size(), std::size_t{70} << 20);
                      },
                  .address_space_limited = true},
        // Room for the file, the capture and the pidfd that says when git
        // has exited, however long a child of git holds the capture.  (The
        // shell that fakes git needs descriptors 10 and 11 for itself.)
        FaultCase{.name = "FewDescriptorsStillEndWithGit",
                  .git = "sleep 30 & echo $! > \"$FAKE_GIT_LOG/sleeper\"\necho bye\n",
                  .setup =
                      [](ProcessSpec& s) {
                        s.occupied_fds = 5;
                        // 5 occupied descriptors under a limit of 12 still leave room for the
                        // file, the capture and the pidfd.
                        s.open_files_limit = 12;
                      },
                  .last_line = "bye",
                  .needs_pidfd = true},
        // One fewer: git is not started, since nothing could tell when it ends.
        FaultCase{.name = "TooFewDescriptorsToWatchGit",
                  .git = "sleep 30 & echo $! > \"$FAKE_GIT_LOG/sleeper\"\necho bye\n",
                  .setup =
                      [](ProcessSpec& s) {
                        s.occupied_fds = 6;
                        // With 6 occupied, ccommit reports the error from starting git and runs
                        // nothing.
                        s.open_files_limit = 12;
                      },
                  .last_line = "fork/exec /.*/bin/git: Too many open files",
                  .git_runs = false},
        FaultCase{.name = "UmaskThatWouldHideTheFile",
                  .git = "for a; do f=$a; done\nls -ln \"$f\" | cut -c1-10 > \"$FAKE_GIT_LOG/mode\"\n",
                  .setup = [](ProcessSpec& s) { s.umask = 0477; },
                  .check = [](const FakeGitRun& run) { EXPECT_EQ(run.log("mode"), "-rw-------\n"); }},
        FaultCase{.name = "TmpdirNameTooLong",
                  .git = kRecordMessage,
                  .setup = [](ProcessSpec& s) { s.env["TMPDIR"] = *s.env["TMPDIR"] + "/" + std::string(300, 'd'); },
                  .last_line = "open TMP/d+/git_commit_[0-9]+: File name too long",
                  .git_runs = false}),
    [](const ::testing::TestParamInfo<FaultCase>& row) { return row.param.name; });

// Signals that come from the terminal: to the whole foreground process group.
struct TerminalFaultCase {
  // One terminal row. act works on the terminal; a died_of of 0 means a clean exit; last_line,
  // when not empty, must appear on screen.
  std::string name;
  std::string git;
  std::function<void(Terminal&)> act;
  int died_of;
  std::string last_line;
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
    // The answers are typed only once the first prompt is on screen.
    ASSERT_TRUE(term.WaitFor("(必填): "));
    term.Type(kAnswers);
    // The act waits until the fake git has started, so the signal reaches a running git.
    ASSERT_TRUE(WaitForFile(run.log_path("started"))) << term.screen();
    c.act(term);
    if (!c.last_line.empty()) {
      // The terminal ends each line with "\r\n", not "\n".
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
    ::testing::Values(
        TerminalFaultCase{"CtrlCEndsGitThenCcommit", "exec sleep 30\n", [](Terminal& term) { term.Type("\x03"); },
                          SIGINT, "signal: interrupt"},
        TerminalFaultCase{"CtrlBackslashEndsGitThenCcommit", "exec sleep 30\n",
                          [](Terminal& term) { term.Type("\x1c"); }, SIGQUIT, "signal: quit"},
        TerminalFaultCase{"CtrlCThatGitSurvivesIsNotFatal",
                          "trap 'echo INT > \"$FAKE_GIT_LOG/got\"' INT\nsleep 0.5 & wait $!; wait $!\necho finished\n",
                          [](Terminal& term) { term.Type("\x03"); }, 0, "finished"},
        TerminalFaultCase{"TermToTheProcessGroup", "exec sleep 30\n",
                          [](Terminal& term) { ::kill(-term.pid(), SIGTERM); }, SIGTERM, ""},
        TerminalFaultCase{"TerminalClosed", "exec sleep 30\n", [](Terminal& term) { term.HangUp(); }, SIGHUP, ""}),
    [](const ::testing::TestParamInfo<TerminalFaultCase>& row) { return row.param.name; });

TEST(TempFileTest, ExitFromAnywhereRemovesTheLiveFile) {
  ScopedTempDir dir;
  pid_t pid = ::fork();
  if (pid == 0) {
    Result<TempFile> file = TempFile::Create(dir.path().string());
    if (!file.ok()) ::_exit(3);
    // std::exit skips this frame's destructors, yet the directory must still be empty afterwards.
    // The file is therefore removed on the exit path itself, not by TempFile's destructor.
    std::exit(0);  // no destructor of this frame runs
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace ccommit::testing
