#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "questionnaire/questionnaire.h"
#include "support/process.h"

namespace ccommit {
namespace {

constexpr std::string_view kMenu =
    "[1] feat:\t新的功能\n[2] fix:\t修补错误\n[3] docs:\t文档修改\n[4] style:\t格式变化\n"
    "[5] refactor:\t重构代码\n[6] perf:\t性能提高\n[7] test:\t测试用例\n[8] chore:\t构建变动\n";
constexpr std::string_view kTypePrompt = "选择或输入一个提交类型(必填): ";
constexpr std::string_view kScopePrompt = "说明本次提交的影响范围(必填): ";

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

struct TrimCase {
  std::string text;
  std::string trimmed;
};

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(Trim(GetParam().text), GetParam().trimmed);
  std::string in_place = GetParam().text;
  TrimInPlace(in_place);
  EXPECT_EQ(in_place, GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrimTest,
    ::testing::Values(TrimCase{"", ""}, TrimCase{"  \t\n", ""}, TrimCase{" core ", "core"},
                      TrimCase{"\t\v\f\rcore\r\n", "core"}, TrimCase{"a  b\t c", "a  b\t c"},
                      // U+3000, U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F.
                      TrimCase{"\xE3\x80\x80范围\xE3\x80\x80", "范围"}, TrimCase{"\xC2\x85x\xC2\x85", "x"},
                      TrimCase{"\xC2\xA0x\xC2\xA0", "x"}, TrimCase{"\xE1\x9A\x80x\xE2\x80\x80", "x"},
                      TrimCase{"\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x80\xA9", "x"},
                      TrimCase{"\xE2\x80\xAFx\xE2\x81\x9F", "x"}, TrimCase{"\xE3\x80\x80 \t\xC2\xA0", ""},
                      // Not white space: zero-width space, BOM, U+180E, NUL, a lone byte of a space.
                      TrimCase{"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
                      TrimCase{"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"}, TrimCase{"\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},
                      TrimCase{std::string("\0x\0", 3), std::string("\0x\0", 3)}, TrimCase{" \x85 ", "\x85"},
                      TrimCase{"\xA0x", "\xA0x"},
                      // Invalid UTF-8 is kept; a real space after it still goes.
                      TrimCase{" \xFF\xE3\x80 ", "\xFF\xE3\x80"}, TrimCase{"\xE3\xE3\x80\x80", "\xE3"},
                      // Inner ideographic space stays.
                      TrimCase{"修复\xE3\x80\x80崩溃", "修复\xE3\x80\x80崩溃"}));

// Runs one question against `input` and collects what it wrote.
struct Dialogue {
  explicit Dialogue(const std::string& input) : fd(testing::FileWithContent(input)), in(fd) {}
  ~Dialogue() { ::close(fd); }
  int fd;
  InputReader in;
  Output out;
};

TEST(InputTypeTest, AsksAgainWithTheWholeMenuUntilARowIsSelected) {
  Dialogue d("Feat\n\n 3 \nrest\n");
  const CommitType* type = InputType(d.in, d.out);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->Name, "docs");
  std::string round = std::string(kMenu) + std::string(kTypePrompt) + "\n";
  EXPECT_EQ(d.out.collected(), round + round + round);
  // Nothing read ahead is lost: the next question gets the next line.
  EXPECT_EQ(InputScope(d.in, d.out), "rest");
}

TEST(InputTypeTest, ReturnsNothingWhenInputEndsWithoutAnAnswer) {
  Dialogue d("nonsense\n");
  EXPECT_EQ(InputType(d.in, d.out), nullptr);
  std::string round = std::string(kMenu) + std::string(kTypePrompt) + "\n";
  EXPECT_EQ(d.out.collected(), round + round);
}

TEST(InputTypeTest, TakesALastLineWithoutLineFeed) {
  Dialogue d("chore");
  const CommitType* type = InputType(d.in, d.out);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->Name, "chore");
}

TEST(RequiredQuestionTest, AsksAgainWithThePromptAloneForAnEmptyAnswer) {
  Dialogue d(" \t\xE3\x80\x80\n\ncore\n");
  EXPECT_EQ(InputScope(d.in, d.out), "core");
  std::string round = std::string(kScopePrompt) + "\n";
  EXPECT_EQ(d.out.collected(), round + round + round);
}

TEST(RequiredQuestionTest, ReturnsNothingWhenInputEndsWhileStillEmpty) {
  Dialogue d("   \n");
  EXPECT_EQ(InputSubject(d.in, d.out), std::nullopt);
}

TEST(OptionalQuestionTest, EmptyAnswerIsAbsentAndNeverAskedTwice) {
  Dialogue d("\n  \nlast");
  EXPECT_EQ(InputBody(d.in, d.out), std::nullopt);
  EXPECT_EQ(InputBreakingChange(d.in, d.out), std::nullopt);
  EXPECT_EQ(InputCloses(d.in, d.out), "last");
  EXPECT_EQ(d.out.collected(),
            "对本次提交进行完整描述(选填): \n"
            "如果当前代码版本与上一版本不兼容, 对变动、变动的理由及迁移的方法进行描述(选填): \n"
            "如果本次提交针对某个issue, 列出关闭的issues(选填): \n");
  // At end of input an optional question is simply absent.
  EXPECT_EQ(InputBody(d.in, d.out), std::nullopt);
}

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
