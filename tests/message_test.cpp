#include <gtest/gtest.h>

#include "commit/commit.h"
#include "questionnaire/questionnaire.h"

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

}  // namespace
}  // namespace ccommit
