// The built binary, end to end, against a fake git that records what it got.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "support/errors.h"
#include "support/fake_git.h"
#include "support/process.h"
#include "support/transcript.h"

namespace ccommit::testing {
namespace {

// Picks type 2 by number, scope core, subject "fix crash", then leaves the three optional answers
// (body, breaking change, closes) empty, which yields the message "fix(core): fix crash\n\n".
const std::string kSixAnswers = "2\ncore\nfix crash\n\n\n\n";

// Every test checks this: no message file survives a run.
void ExpectNoMessageFileLeft(const FakeGitRun& run) {
  // The message file lives under run.tmp(), so an empty listing means it was removed whether git
  // ran, refused or could not start.
  EXPECT_EQ(ListDir(run.tmp()), std::vector<std::string>{});
}

TEST(DialogueTest, PipedAnswersCommitTheMessageThroughAPrivateFile) {
  FakeGitRun run;
  run.output = "\n  [main 1a2b3c4] fix(core): fix crash\n 1 file changed\n\n";
  // The line after the six answers must stay unread by git: stdin_seen is checked to be empty
  // below.
  ProcessResult r = run.Run({}, kSixAnswers + "left over for git\n");
  ASSERT_EQ(r.exit_code(), 0) << r.err;
  // Git's output is trimmed only at its two ends: the leading line feed and two spaces go, and the
  // trailing blank line collapses to one line feed.
  EXPECT_EQ(r.out, kMenu + kPrompts + "[main 1a2b3c4] fix(core): fix crash\n 1 file changed\n");
  EXPECT_EQ(r.err, "");

  std::vector<std::string> args = run.args();
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], "commit");
  EXPECT_EQ(args[1], "-F");
  // The name is git_commit_ plus one to ten digits under the run's temporary directory; the next
  // check bounds the number to 32 bits, so git_commit_4294967295 is the largest that passes.
  EXPECT_TRUE(std::regex_match(args[2], std::regex(run.tmp() + "/git_commit_[0-9]{1,10}"))) << args[2];
  EXPECT_LE(std::stoull(args[2].substr(args[2].rfind('_') + 1)), 4294967295ull);
  EXPECT_EQ(run.message(), "fix(core): fix crash\n\n");
  // The mode line as the fake git records it, that is 0600.
  EXPECT_EQ(run.mode(), "-rw-------\n");
  EXPECT_EQ(run.stdin_seen(), "");
  ExpectNoMessageFileLeft(run);
}

TEST(DialogueTest, EveryAnswerLandsInTheMessageByteForByte) {
  FakeGitRun run;
  // Trimming removes the U+3000 ideographic spaces around the scope and the spaces around the type
  // name, keeps the double space inside the subject, and still counts the final answer "#7"
  // although no line feed ends it.
  ProcessResult r = run.Run({}, " feat \n\xE3\x80\x80界面\xE3\x80\x80\n加  菜单\nbody line\nold api\n#7");
  ASSERT_EQ(r.exit_code(), 0);
  EXPECT_EQ(run.message(), "feat(界面): 加  菜单\n\nbody line\n\nBREAKING CHANGE: old api\n\nCloses fix #7");
  ExpectNoMessageFileLeft(run);
}

TEST(DialogueTest, AHugeBodyReachesGitWholeAndUnchanged) {
  // Every byte but the line feed, over many reader buffers and past any pipe.
  std::string body;
  // Fills 5 MiB, far more than one read or a pipe's buffer holds.
  for (int i = 0; body.size() < (std::size_t{5} << 20); ++i) {
    char c = static_cast<char>('!' + i % 94);
    // Every 4099th byte takes the value i / 4099 % 256, so NUL, control and high bytes all occur
    // in turn; at i = 0 this gives NUL, which is overwritten below.
    if (i % 4099 == 0) c = static_cast<char>(i / 4099 % 256);
    // A line feed would end the body answer early, so it becomes 'n'.
    if (c == '\n') c = 'n';
    body.push_back(c);
  }
  // Plain letters at both ends, so trimming at the ends of the answer removes nothing and the
  // comparison can demand every byte.
  body.front() = 'b';  // nothing to trim at the ends
  body.back() = 'e';
  FakeGitRun run;
  ProcessResult r = run.Run({}, "perf\nreader\nbig body\n" + body + "\n\n\n");
  ASSERT_EQ(r.exit_code(), 0);
  EXPECT_TRUE(run.message() == "perf(reader): big body\n\n" + body + "\n\n") << "message differs";
  ExpectNoMessageFileLeft(run);
}

struct ArgsCase {
  std::vector<std::string> options;
  std::vector<std::string> git_args;  // before "-F" and the file
};

class GitArgumentsTest : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(GitArgumentsTest, AmendComesBeforeSign) {
  FakeGitRun run;
  ProcessResult r = run.Run(GetParam().options, kSixAnswers);
  ASSERT_EQ(r.exit_code(), 0) << r.err;
  std::vector<std::string> args = run.args();
  ASSERT_GE(args.size(), 2u);
  // Drops "-F" and the file path, leaving only the arguments before them.
  args.resize(args.size() - 2);
  EXPECT_EQ(args, GetParam().git_args);
  EXPECT_EQ(run.args()[run.args().size() - 2], "-F");
}

// Both one and two dashes are accepted, order on the command line does not matter, a later
// "=false" overrides an earlier flag, and parsing stops at the first non-flag or at "--", so flags
// after "msg", "--" or "false" are not passed on.
INSTANTIATE_TEST_SUITE_P(Table, GitArgumentsTest,
                         ::testing::Values(ArgsCase{{}, {"commit"}}, ArgsCase{{"-amend"}, {"commit", "--amend"}},
                                           ArgsCase{{"--S"}, {"commit", "-S"}},
                                           ArgsCase{{"-amend", "-S"}, {"commit", "--amend", "-S"}},
                                           ArgsCase{{"-S", "-amend"}, {"commit", "--amend", "-S"}},
                                           ArgsCase{{"-author=false", "-amend"}, {"commit", "--amend"}},
                                           ArgsCase{{"-amend", "-amend=false"}, {"commit"}},
                                           ArgsCase{{"msg", "-amend"}, {"commit"}},
                                           ArgsCase{{"--", "-amend"}, {"commit"}},
                                           ArgsCase{{"-amend", "false", "-S"}, {"commit", "--amend"}}));

// Git's exit status 1 still leaves ccommit at 0; its error output follows its standard output on
// ccommit's standard output, with the inner leading spaces kept because only the ends of the whole
// output are trimmed.
TEST(DialogueTest, GitsOwnRefusalIsRelayedAndCountsAsDone) {
  FakeGitRun run;
  run.output = "On branch main\nnothing to commit, working tree clean\n";
  run.error_output = "  hint: stage something\n\n";
  run.exit_status = 1;
  ProcessResult r = run.Run({}, kSixAnswers);
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_EQ(r.out,
            kMenu + kPrompts + "On branch main\nnothing to commit, working tree clean\n  hint: stage something\n");
  ExpectNoMessageFileLeft(run);
}

TEST(DialogueTest, SilentGitLeavesOneEmptyLine) {
  FakeGitRun run;
  // A space, a tab and U+3000 are all trimmed away, so nothing but one line feed is left to print.
  run.output = " \n\t\xE3\x80\x80\n";
  ProcessResult r = run.Run({}, kSixAnswers);
  EXPECT_EQ(r.out, kMenu + kPrompts + "\n");
}

TEST(DialogueTest, NoDescriptorOfOursReachesGit) {
  FakeGitRun run;
  // A descriptor that ccommit inherited without close-on-exec must not
  // reach git either.
  int inherited = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 0);
  // F_DUPFD returns the lowest free descriptor at or above 7, so a higher number is checked as
  // well as the low one from open.
  int high = ::fcntl(inherited, F_DUPFD, 7);
  run.spec.keep_fds = {inherited, high};
  ProcessResult r = run.Run({}, kSixAnswers);
  ::close(inherited);
  ::close(high);
  ASSERT_EQ(r.exit_code(), 0);
  // The fake git records any descriptor it finds open beyond the ones it is meant to get; empty
  // means none came through.
  EXPECT_EQ(run.open_fds(), "");
}

TEST(InputEndTest, EndOfInputBeforeARequiredAnswerCommitsNothing) {
  // In turn: nothing at all, empty type answers, no scope, no subject, and a subject that is blank
  // after trimming; each ends the input before a required answer.
  for (const std::string input : {"", "\n\n", "1\n", "1\ncore\n", "1\ncore\n \n"}) {
    FakeGitRun run;
    ProcessResult r = run.Run({}, input);
    EXPECT_EQ(r.exit_code(), 1) << input;
    EXPECT_EQ(LastLine(r.out), kInputEnded) << input;
    EXPECT_FALSE(run.git_ran()) << input;
    ExpectNoMessageFileLeft(run);
  }
}

TEST(InputEndTest, OptionalAnswersMissingAtEndOfInputAreAbsent) {
  FakeGitRun run;
  // The subject has no final line feed and the input then ends, so body, breaking change and
  // closes are all absent.
  ProcessResult r = run.Run({}, "docs\nreadme\ntypo");
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_EQ(run.message(), "docs(readme): typo\n\n");
}

struct FrontCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  // Whether the usage text, named after the invoked binary, follows `err` on standard error.
  std::string err;  // before the usage text, which follows when `usage` is set
  bool usage;
};

class FrontEndTest : public ::testing::TestWithParam<FrontCase> {};

TEST_P(FrontEndTest, WritesTheRightStreamsAndStatus) {
  FakeGitRun run;
  ProcessResult r = run.Run(GetParam().args, kSixAnswers);
  const std::string name = CcommitBinary();
  EXPECT_EQ(r.exit_code(), GetParam().status);
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, GetParam().err + (GetParam().usage ? UsageText(name) : ""));
  // None of these rows may run git, not even the ones that exit 0.
  EXPECT_FALSE(run.git_ran());
}

// The exact text the author flag prints on standard output, compared byte for byte.
const std::string kAbout =
    "welcome to our website https://ccommit.example.com\n"
    "----------------------------------------\n"
    "腾讯扣扣：0\n"
    "电子邮箱：ccommit@example.com\n"
    "----------------------------------------\n"
    "Copyright (c) 2026 the ccommit authors\n";

INSTANTIATE_TEST_SUITE_P(
    Table, FrontEndTest,
    ::testing::Values(
        FrontCase{{"-author"}, 0, kAbout, "", false}, FrontCase{{"--author"}, 0, kAbout, "", false},
        FrontCase{{"-author=true", "-amend", "-S"}, 0, kAbout, "", false}, FrontCase{{"-h"}, 0, "", "", true},
        FrontCase{{"--help"}, 0, "", "", true}, FrontCase{{"-help=1"}, 0, "", "", true},
        FrontCase{{"-x"}, 2, "", "flag provided but not defined: -x\n", true},
        FrontCase{{"-s"}, 2, "", "flag provided but not defined: -s\n", true},
        FrontCase{{"-amend=yes"}, 2, "", "invalid boolean value \"yes\" for -amend: parse error\n", true},
        FrontCase{{"-amend="}, 2, "", "invalid boolean value \"\" for -amend: parse error\n", true},
        FrontCase{{"-S=\xE3\x80\x80\xFF"}, 2, "", "invalid boolean value \"\\u3000\\xff\" for -S: parse error\n", true},
        FrontCase{{"---amend"}, 2, "", "bad flag syntax: ---amend\n", true},
        FrontCase{{"-=1"}, 2, "", "bad flag syntax: -=1\n", true}));

TEST(FrontEndTest, UsageNamesTheProgramAsInvoked) {
  ScopedTempDir dir;
  std::filesystem::create_symlink(CcommitBinary(), dir.path() / "git-ccommit");
  // Usage must name the symlink's path as it was run, not the binary it points to.
  ProcessResult r = RunProcess({.argv = {dir / "git-ccommit", "-h"}});
  EXPECT_EQ(r.err, UsageText(dir / "git-ccommit"));
}

// What GitCommit reports when the run itself fails, on standard output with
// status 0, and with the file gone.
struct FailureCase {
  std::string name;
  std::function<void(FakeGitRun&)> arrange;
  // A regex matched against the whole last line of standard output.
  std::string pattern;  // the whole last line; TMP and BIN stand for the run's dirs
};

class GitFailureTest : public ::testing::TestWithParam<FailureCase> {};

// A failure to run git is printed after the prompts on standard output with status 0, and standard
// error stays empty.
TEST_P(GitFailureTest, PrintsTheFailureAndLeavesNoFile) {
  FakeGitRun run;
  GetParam().arrange(run);
  ProcessResult r = run.Run({}, kSixAnswers);
  EXPECT_EQ(r.exit_code(), 0);
  std::string pattern = std::regex_replace(GetParam().pattern, std::regex("TMP"), run.tmp());
  pattern = std::regex_replace(pattern, std::regex("BIN"), run.bin());
  EXPECT_TRUE(std::regex_match(LastLine(r.out), std::regex(pattern))) << LastLine(r.out) << "\n  vs " << pattern;
  EXPECT_TRUE(r.out.starts_with(kMenu + kPrompts)) << r.out;
  EXPECT_EQ(r.err, "");
  ExpectNoMessageFileLeft(run);
}

// The backslash keeps the dollar sign literal in the regex.
const std::string kNotFound = R"(exec: "git": executable file not found in \$PATH)";
const std::string kRelative = R"(exec: "git": cannot run executable found relative to current directory)";

INSTANTIATE_TEST_SUITE_P(
    Table, GitFailureTest,
    ::testing::Values(FailureCase{"NoGitOnPath", [](FakeGitRun& r) { r.spec.env["PATH"] = r.tmp() + "/nowhere"; },
                                  kNotFound},
                      // Run beside a git: no PATH must not mean the current directory.
                      FailureCase{"EmptyPath",
                                  [](FakeGitRun& r) {
                                    // The git stub sits in the working directory, yet an empty
                                    // PATH must not find it there.
                                    r.spec.cwd = r.bin();
                                    r.spec.env["PATH"] = "";
                                  },
                                  kNotFound},
                      FailureCase{"UnsetPath",
                                  [](FakeGitRun& r) {
                                    r.spec.cwd = r.bin();
                                    r.spec.env["PATH"] = std::nullopt;
                                  },
                                  kNotFound},
                      FailureCase{"GitNotExecutable",
                                  [](FakeGitRun& r) {
                                    // A git without execute permission is skipped like a missing
                                    // one.
                                    std::filesystem::remove(r.bin() + "/git");
                                    WriteFile(r.bin() + "/git", "#!/bin/sh\n", false);
                                    r.spec.env["PATH"] = r.bin();
                                  },
                                  kNotFound},
                      FailureCase{"GitIsADirectory",
                                  [](FakeGitRun& r) {
                                    // A directory named git is skipped as well.
                                    std::filesystem::remove(r.bin() + "/git");
                                    std::filesystem::create_directory(r.bin() + "/git");
                                    r.spec.env["PATH"] = r.bin();
                                  },
                                  kNotFound},
                      FailureCase{"DotEntry",
                                  [](FakeGitRun& r) {
                                    // Entries that name the current directory, explicitly or as an
                                    // empty entry, do find the stub but are refused with the
                                    // relative-path message.
                                    r.spec.cwd = r.bin();
                                    r.spec.env["PATH"] = ".:/usr/bin:/bin";
                                  },
                                  kRelative},
                      FailureCase{"EmptyEntryFirst",
                                  [](FakeGitRun& r) {
                                    r.spec.cwd = r.bin();
                                    r.spec.env["PATH"] = ":/usr/bin";
                                  },
                                  kRelative},
                      FailureCase{"TrailingEmptyEntry",
                                  [](FakeGitRun& r) {
                                    r.spec.cwd = r.bin();
                                    // The first entry has no git, so the search reaches the
                                    // trailing empty entry, which means the current directory.
                                    r.spec.env["PATH"] = r.tmp() + ":";
                                  },
                                  kRelative},
                      FailureCase{"RelativeDirectory",
                                  [](FakeGitRun& r) {
                                    r.spec.cwd = std::filesystem::path(r.bin()).parent_path();
                                    // A relative entry resolved from the parent of bin finds the
                                    // stub and is refused as relative too.
                                    r.spec.env["PATH"] = "bin";
                                  },
                                  kRelative},
                      FailureCase{"NotAnExecutableFormat",
                                  [](FakeGitRun& r) {
                                    // The string is split after \x7f because otherwise the hex
                                    // escape would also consume the following E; the file is found
                                    // but exec fails with ENOEXEC.
                                    WriteFile(r.bin() + "/git",
                                              "\x7f"
                                              "ELF garbage",
                                              true);
                                  },
                                  "fork/exec BIN/git: " + ErrorPattern(ENOEXEC)},
                      FailureCase{"MissingTmpdir", [](FakeGitRun& r) { r.spec.env["TMPDIR"] = r.tmp() + "/missing"; },
                                  "open TMP/missing/git_commit_[0-9]+: " + ErrorPattern(ENOENT)},
                      FailureCase{"TmpdirIsAFile",
                                  [](FakeGitRun& r) {
                                    // TMPDIR names a regular file, so opening a path beneath it
                                    // fails with ENOTDIR.
                                    WriteFile(r.tmp() + "/../plain", "");
                                    r.spec.env["TMPDIR"] = r.tmp() + "/../plain";
                                  },
                                  "open TMP/../plain/git_commit_[0-9]+: " + ErrorPattern(ENOTDIR)}),
    [](const ::testing::TestParamInfo<FailureCase>& row) { return row.param.name; });

TEST(TempDirectoryTest, TrailingSlashIsNotDoubled) {
  FakeGitRun run;
  run.spec.env["TMPDIR"] = run.tmp() + "/";
  ASSERT_EQ(run.Run({}, kSixAnswers).exit_code(), 0);
  // With TMPDIR ending in a slash, the path still has a single slash before git_commit_.
  EXPECT_TRUE(std::regex_match(run.args().back(), std::regex(run.tmp() + "/git_commit_[0-9]+")));
}

TEST(TempDirectoryTest, EmptyTmpdirMeansSlashTmp) {
  FakeGitRun run;
  run.spec.env["TMPDIR"] = "";
  ASSERT_EQ(run.Run({}, kSixAnswers).exit_code(), 0);
  EXPECT_TRUE(std::regex_match(run.args().back(), std::regex("/tmp/git_commit_[0-9]+")));
  // The file in /tmp is removed as well.
  EXPECT_FALSE(std::filesystem::exists(run.args().back()));
}

// git may change directory before it reads the file.
TEST(TempDirectoryTest, RelativeTmpdirGivesGitAnAbsolutePath) {
  FakeGitRun run;
  run.spec.env["TMPDIR"] = "tmp";
  ASSERT_EQ(run.Run({}, kSixAnswers).exit_code(), 0);
  // A relative TMPDIR is resolved against the working directory the run starts in, giving git an
  // absolute path inside run.tmp().
  EXPECT_TRUE(std::regex_match(run.args().back(), std::regex(run.tmp() + "/git_commit_[0-9]+"))) << run.args().back();
  EXPECT_EQ(run.message(), "fix(core): fix crash\n\n");
  ExpectNoMessageFileLeft(run);
}

}  // namespace
}  // namespace ccommit::testing
