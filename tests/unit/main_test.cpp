// The main room: the option parser, the quoting of bad values, the usage
// text and the scopes recalled from git log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/main.h"
#include "support/transcript.h"

namespace ccommit {
namespace {

using Action = ParsedOptions::Action;

// One row of the option table. The three flags default to false and the error to empty, so a row
// lists values only up to the last one that differs, as in {{"-S"}, Action::kRun, false, true}.
struct OptionCase {
  std::vector<const char*> args;  // after the invocation name
  Action action;
  bool amend = false;
  bool sign = false;
  bool author = false;
  std::string error = "";
};

// ParseOptions takes a full argc/argv, so the invocation name is put in front of the case's
// arguments. argv.data() points into this local vector and stays valid only for the duration of
// the call.
ParsedOptions Parse(const std::vector<const char*>& args) {
  std::vector<const char*> argv = {"ccommit"};
  argv.insert(argv.end(), args.begin(), args.end());
  return ParseOptions(static_cast<int>(argv.size()), argv.data());
}

class ParseOptionsTest : public ::testing::TestWithParam<OptionCase> {};

// The error text must match exactly, and on a successful parse it must be empty.
TEST_P(ParseOptionsTest, GivesTheOptionsOrTheError) {
  const OptionCase& c = GetParam();
  ParsedOptions parsed = Parse(c.args);
  EXPECT_EQ(parsed.action, c.action);
  EXPECT_EQ(parsed.error, c.error);
  // Flags are compared only for kRun rows. A help or error row says nothing about flags seen
  // before parsing stopped, as in {"-amend", "-h", "-x"}.
  if (c.action == Action::kRun) {
    EXPECT_EQ(parsed.options.amend, c.amend);
    EXPECT_EQ(parsed.options.sign, c.sign);
    EXPECT_EQ(parsed.options.author, c.author);
  }
}

// Rows that trace the rules: {"-amend", "-amend=false"} ends with amend false because a later
// setting overrides an earlier one, while {"-amend", "false"} keeps it true because "false" is a
// non-option that stops parsing. "--x=1" is reported as "-x", so the message uses one dash
// whatever was typed. "-a=b=c" is reported as "-a" because the name ends at the first '='.
// "---amend" and "-=1" fail on syntax before any name is looked up.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseOptionsTest,
    ::testing::Values(
        OptionCase{{}, Action::kRun}, OptionCase{{"-amend"}, Action::kRun, true},
        OptionCase{{"--amend"}, Action::kRun, true}, OptionCase{{"-S"}, Action::kRun, false, true},
        OptionCase{{"-author"}, Action::kRun, false, false, true},
        OptionCase{{"--author=true"}, Action::kRun, false, false, true},
        OptionCase{{"-author=false", "-amend"}, Action::kRun, true},
        OptionCase{{"-S", "-amend"}, Action::kRun, true, true}, OptionCase{{"-amend", "-amend=false"}, Action::kRun},
        OptionCase{{"-amend=false", "-amend"}, Action::kRun, true},
        // Every accepted spelling of a boolean.
        OptionCase{{"-amend=1", "-S=t", "-author=T"}, Action::kRun, true, true, true},
        OptionCase{{"-amend=TRUE", "-S=true", "-author=True"}, Action::kRun, true, true, true},
        OptionCase{{"-amend", "-S", "-author", "-amend=0", "-S=f", "-author=F"}, Action::kRun},
        OptionCase{{"-amend", "-S", "-author", "-amend=FALSE", "-S=false", "-author=False"}, Action::kRun},
        // The first non-option ends parsing; so does "--", which is consumed.
        OptionCase{{"msg", "-amend"}, Action::kRun}, OptionCase{{"-", "-amend"}, Action::kRun},
        OptionCase{{"--", "-amend"}, Action::kRun}, OptionCase{{"-amend", "false"}, Action::kRun, true},
        OptionCase{{"-amend", "--", "-x"}, Action::kRun, true}, OptionCase{{"-amend", "msg", "-x"}, Action::kRun, true},
        OptionCase{{"", "-x"}, Action::kRun},
        // Help, with or without a value, even a bad one.
        OptionCase{{"-h"}, Action::kHelp}, OptionCase{{"-help"}, Action::kHelp}, OptionCase{{"--help"}, Action::kHelp},
        OptionCase{{"-help=1"}, Action::kHelp}, OptionCase{{"-h=nonsense"}, Action::kHelp},
        OptionCase{{"-amend", "-h", "-x"}, Action::kHelp},
        // Errors, and the first one wins.
        OptionCase{{"-x"}, Action::kError, false, false, false, "flag provided but not defined: -x"},
        OptionCase{{"-s"}, Action::kError, false, false, false, "flag provided but not defined: -s"},
        OptionCase{{"-Amend"}, Action::kError, false, false, false, "flag provided but not defined: -Amend"},
        OptionCase{{"--x=1"}, Action::kError, false, false, false, "flag provided but not defined: -x"},
        OptionCase{{"-a=b=c"}, Action::kError, false, false, false, "flag provided but not defined: -a"},
        OptionCase{{"-x", "-h"}, Action::kError, false, false, false, "flag provided but not defined: -x"},
        OptionCase{{"---amend"}, Action::kError, false, false, false, "bad flag syntax: ---amend"},
        OptionCase{{"-=1"}, Action::kError, false, false, false, "bad flag syntax: -=1"},
        OptionCase{{"--=x"}, Action::kError, false, false, false, "bad flag syntax: --=x"},
        OptionCase{{"-amend=yes"},
                   Action::kError,
                   false,
                   false,
                   false,
                   "invalid boolean value \"yes\" for -amend: parse error"},
        OptionCase{
            {"-amend="}, Action::kError, false, false, false, "invalid boolean value \"\" for -amend: parse error"},
        OptionCase{
            {"-S=truE"}, Action::kError, false, false, false, "invalid boolean value \"truE\" for -S: parse error"}));

// The expected text is built by testing::UsageText from the same invocation name, so any change to
// the usage must be made there as well.
TEST(UsageTest, ListsTheOptionsSortedByNameWithTheInvocationName) {
  EXPECT_EQ(Usage("./build/ccommit"), testing::UsageText("./build/ccommit"));
}

// value holds raw bytes. quoted is the whole expected result, including the surrounding double
// quotes.
struct QuoteCase {
  std::string value;
  std::string quoted;
};

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, EscapesWhatIsNotPrintable) {
  EXPECT_EQ(Quote(GetParam().value), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuoteTest,
    ::testing::Values(QuoteCase{"", "\"\""}, QuoteCase{"yes", "\"yes\""}, QuoteCase{"a b", "\"a b\""},
                      QuoteCase{"\"\\", "\"\\\"\\\\\""}, QuoteCase{"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
                      QuoteCase{std::string("\0\x01\x1f\x7f", 4), "\"\\x00\\x01\\x1f\\x7f\""},
                      // Printable non-ASCII stays as it is.
                      QuoteCase{"是的é€😀", "\"是的é€😀\""},
                      // Spaces other than U+0020, format and control characters.
                      QuoteCase{"\xE3\x80\x80", "\"\\u3000\""}, QuoteCase{"\xC2\xA0", "\"\\u00a0\""},
                      QuoteCase{"\xC2\x85", "\"\\u0085\""}, QuoteCase{"\xE2\x80\x8B", "\"\\u200b\""},
                      QuoteCase{"\xEF\xBB\xBF", "\"\\ufeff\""},
                      // Beyond U+FFFF: a private-use and an unassigned code point.
                      QuoteCase{"\xF3\xB0\x80\x80", "\"\\U000f0000\""},
                      QuoteCase{"\xF0\xAF\xBF\xBF", "\"\\U0002ffff\""},
                      // Invalid UTF-8, one byte at a time: stray continuation, truncated
                      // sequence, overlong form, surrogate, past U+10FFFF.
                      QuoteCase{"\x80", "\"\\x80\""}, QuoteCase{"\xE4\xB8", "\"\\xe4\\xb8\""},
                      QuoteCase{"\xC0\xAF", "\"\\xc0\\xaf\""}, QuoteCase{"\xED\xA0\x80", "\"\\xed\\xa0\\x80\""},
                      QuoteCase{"\xF4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},
                      QuoteCase{"\xFFok\xE6\x98\xAF", "\"\\xffok是\""},
                      // U+FFFD itself is a printable symbol.
                      QuoteCase{"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""}));

// Traced line by line: "feat(ui)" and "fix(核心)!" count, so a '!' before the colon is allowed. The
// second "feat(ui)" is a repeat and is dropped. Merge lines, a missing or empty scope, a nested
// scope, a space before the scope, a missing type and a missing colon all yield nothing. The last
// line counts even without a line feed. Order follows first appearance in the log.
TEST(RecallTest, ScopesOfConventionalSubjectsMostRecentFirstEachOnce) {
  const std::string log =
      "feat(ui): a\nfix(核心)!: b\nfeat(ui): c\nMerge branch 'x'\nfeat: no scope\nfix(): empty\n"
      "feat(a(b)): nested\nfeat (x): space\n(x): no type\ndocs(readme) no colon\nchore(build)!: last";
  EXPECT_EQ(ScopesFromSubjects(log), (std::vector<std::string>{"ui", "核心", "build"}));
  // An empty log gives no scopes at all, not one empty scope.
  EXPECT_EQ(ScopesFromSubjects(""), std::vector<std::string>{});
}

}  // namespace
}  // namespace ccommit
