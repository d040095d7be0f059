// The questionnaire room: the commit types, the six questions and the
// reader under them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "questionnaire/questionnaire.h"
#include "support/process.h"
#include "support/transcript.h"

namespace ccommit {
namespace {

using testing::kMenu;
using testing::kPromptList;

// answer is passed as typed. expected names the row's type, or is nullptr when no row may be
// selected.
struct SelectCase {
  std::string answer;
  const char* expected;  // nullptr: no row
};

class SelectCommitTypeTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectCommitTypeTest, SelectsByNumberOrKeyword) {
  const CommitType* type = SelectCommitType(GetParam().answer);
  if (GetParam().expected) {
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->Name, GetParam().expected);
  } else {
    EXPECT_EQ(type, nullptr);
  }
}

// Numbers may carry one '+' and any number of leading zeros. They select rows 1 to 8, so "9"
// fails. Keywords must match exactly, with case. "-0", "1 " and a fullwidth digit fail. 4294967297
// is 2^32+1 and 18446744073709551617 is 2^64+1; wrapped to 32 or 64 bits each would become 1, yet
// each must give nullptr. A 5001-digit "3" still selects docs, so length alone never rejects.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectCommitTypeTest,
    ::testing::Values(SelectCase{"1", "feat"}, SelectCase{"+1", "feat"}, SelectCase{"001", "feat"},
                      SelectCase{"feat", "feat"}, SelectCase{"02", "fix"}, SelectCase{"+0005", "refactor"},
                      SelectCase{"8", "chore"}, SelectCase{"chore", "chore"}, SelectCase{"perf", "perf"},
                      SelectCase{"0", nullptr}, SelectCase{"9", nullptr}, SelectCase{"-1", nullptr},
                      SelectCase{"-0", nullptr}, SelectCase{"+", nullptr}, SelectCase{"-", nullptr},
                      SelectCase{"Feat", nullptr}, SelectCase{"FEAT", nullptr}, SelectCase{"feat(ui)", nullptr},
                      SelectCase{"1.0", nullptr}, SelectCase{"", nullptr}, SelectCase{"1 ", nullptr},
                      SelectCase{"++1", nullptr}, SelectCase{"１", nullptr},
                      // Values past any integer width must not wrap round to a row.
                      SelectCase{"18446744073709551617", nullptr}, SelectCase{"4294967297", nullptr},
                      SelectCase{"-18446744073709551615", nullptr}, SelectCase{std::string(5000, '0') + "3", "docs"}));

// Runs one question against `input` and collects what it wrote.
struct Dialogue {
  // Members initialise in declaration order. fd is declared before in, so the reader receives an
  // open descriptor; swapping the two declarations would hand it an uninitialised one.
  explicit Dialogue(const std::string& input) : fd(testing::FileWithContent(input)), in(fd) {}
  ~Dialogue() { ::close(fd); }
  int fd;
  InputReader in;
  Output out;
};

// "Feat" fails on case and the empty line fails. " 3 " is accepted, so this question trims the
// answer before selecting, although SelectCommitType alone rejects "1 ". Every attempt, including
// the one that succeeds, prints the whole menu again with the first prompt.
TEST(InputTypeTest, AsksAgainWithTheWholeMenuUntilARowIsSelected) {
  Dialogue d("Feat\n\n 3 \nrest\n");
  const CommitType* type = InputType(d.in, d.out);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->Name, "docs");
  std::string round = kMenu + kPromptList[0] + "\n";
  EXPECT_EQ(d.out.collected(), round + round + round);
  // Nothing read ahead is lost: the next question gets the next line.
  EXPECT_EQ(InputScope(d.in, d.out), "rest");
}

// The first round is rejected and the second hits end of input, so two rounds are written and no
// type is returned.
TEST(InputTypeTest, ReturnsNothingWhenInputEndsWithoutAnAnswer) {
  Dialogue d("nonsense\n");
  EXPECT_EQ(InputType(d.in, d.out), nullptr);
  std::string round = kMenu + kPromptList[0] + "\n";
  EXPECT_EQ(d.out.collected(), round + round);
}

TEST(InputTypeTest, TakesALastLineWithoutLineFeed) {
  Dialogue d("chore");
  const CommitType* type = InputType(d.in, d.out);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->Name, "chore");
}

// Spaces, a tab and U+3000 all count as empty. A required question repeats only its own prompt,
// never the menu.
TEST(RequiredQuestionTest, AsksAgainWithThePromptAloneForAnEmptyAnswer) {
  Dialogue d(" \t\xE3\x80\x80\n\ncore\n");
  EXPECT_EQ(InputScope(d.in, d.out), "core");
  std::string round = kPromptList[1] + "\n";
  EXPECT_EQ(d.out.collected(), round + round + round);
}

TEST(RequiredQuestionTest, ReturnsNothingWhenInputEndsWhileStillEmpty) {
  Dialogue d("   \n");
  EXPECT_EQ(InputSubject(d.in, d.out), std::nullopt);
}

// Each optional prompt is printed once. "" and "  " both give nullopt without asking again, and
// "last" answers even without a line feed.
TEST(OptionalQuestionTest, EmptyAnswerIsAbsentAndNeverAskedTwice) {
  Dialogue d("\n  \nlast");
  EXPECT_EQ(InputBody(d.in, d.out), std::nullopt);
  EXPECT_EQ(InputBreakingChange(d.in, d.out), std::nullopt);
  EXPECT_EQ(InputCloses(d.in, d.out), "last");
  EXPECT_EQ(d.out.collected(), kPromptList[3] + "\n" + kPromptList[4] + "\n" + kPromptList[5] + "\n");
  // At end of input an optional question is simply absent.
  EXPECT_EQ(InputBody(d.in, d.out), std::nullopt);
}

// 3 * kBufferSize + 17 bytes take four buffer fills. The NUL and 0xFF sit on either side of the
// first boundary. A returned line keeps its '\n'. A failed read leaves the line empty and sets
// ended().
TEST(InputReaderTest, TakesLinesLongerThanTheBufferWholeAndKeepsEveryByte) {
  std::string long_line(3 * InputReader::kBufferSize + 17, 'x');
  long_line[InputReader::kBufferSize - 1] = '\0';
  long_line[InputReader::kBufferSize] = '\xFF';
  Dialogue d(long_line + "\n" + "second\n" + "third");
  std::string line;
  ASSERT_TRUE(d.in.ReadLine(line));
  EXPECT_EQ(line, long_line + "\n");
  ASSERT_TRUE(d.in.ReadLine(line));
  EXPECT_EQ(line, "second\n");
  ASSERT_TRUE(d.in.ReadLine(line));
  EXPECT_EQ(line, "third");
  EXPECT_FALSE(d.in.ReadLine(line));
  EXPECT_EQ(line, "");
  EXPECT_TRUE(d.in.ended());
}

// All 22 bytes are written before anything reads, which works because the pipe buffer holds them.
// The last three empty lines answer the optional questions. ended() stays false because no read
// went past the final line feed.
TEST(InputReaderTest, ReadsTheSixAnswersOfAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string input = "2\ncore\nfix crash\n\n\n\n";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  InputReader in(fds[0]);
  Output out;
  const CommitType* type = InputType(in, out);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->Name, "fix");
  EXPECT_EQ(InputScope(in, out), "core");
  EXPECT_EQ(InputSubject(in, out), "fix crash");
  EXPECT_EQ(InputBody(in, out), std::nullopt);
  EXPECT_EQ(InputBreakingChange(in, out), std::nullopt);
  EXPECT_EQ(InputCloses(in, out), std::nullopt);
  EXPECT_FALSE(in.ended());
  ::close(fds[0]);
}

}  // namespace
}  // namespace ccommit
