// The commit questionnaire: the fixed table of commit types and the six
// questions that fill a commit record, asked in Chinese on standard output
// and answered line by line on standard input.
//
// Call the questions in this order, each once:
//   InputType, InputScope, InputSubject, InputBody, InputBreakingChange,
//   InputCloses.
// Each writes its prompt (flushed before it waits for the user; when the
// answer is already here the prompt goes out with the next one that waits),
// reads one answer from the source, trims it and writes one line feed.  A required question asks again
// until it gets an acceptable answer; it returns nothing only when input has
// ended, so that the caller can stop instead of asking forever.  An optional
// question returns nothing for an empty answer and never asks twice.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "questionnaire/io.h"
#include "terminal/terminal.h"

namespace ccommit {

// The type record and table keep the names the message format gives them.
// NOLINTBEGIN(readability-identifier-naming)
struct CommitType {
  std::string_view Name;         // the keyword written into the message
  std::string_view Description;  // shown in the menu
};

// Numbered from 1 in the menu.
inline constexpr std::array<CommitType, 8> CommitTypes = {{
    {"feat", "新的功能"},
    {"fix", "修补错误"},
    {"docs", "文档修改"},
    {"style", "格式变化"},
    {"refactor", "重构代码"},
    {"perf", "性能提高"},
    {"test", "测试用例"},
    {"chore", "构建变动"},
}};
// NOLINTEND(readability-identifier-naming)

// Where the answers come from: the reader (pipes, files, dumb terminals) or
// the line editor on a real terminal.  A handle, passed by value; main picks
// the source and keeps it alive for the run.
class AnswerSource {
 public:
  AnswerSource(InputReader& reader) : reader_(&reader) {}  // NOLINT(google-explicit-constructor)
  AnswerSource(Editor& editor) : editor_(&editor) {}       // NOLINT(google-explicit-constructor)

  // Reads one answer, untrimmed, after `options.prompt` was put on `out`:
  // flushes `out` first unless the answer is already here whole.
  ReadStatus Read(const PromptOptions& options, Output& out, std::string& answer) const;
  // True once input has ended: no later answer will come.
  bool ended() const;
  // True once an answer did not fit in memory; input counts as ended then.
  bool out_of_memory() const;
  // The dialogue's input is done, before git runs or the run stops: what
  // the source holds goes back to whoever reads next.  A seekable input is
  // left right after the last line used; the editor gives the terminal back.
  void ReleaseInput() const;

 private:
  InputReader* reader_ = nullptr;
  Editor* editor_ = nullptr;
};

// The row a (trimmed) type answer selects: a number from 1 to 8 (sign and
// leading zeros allowed) or a keyword, compared byte for byte.
const CommitType* SelectCommitType(std::string_view answer);

const CommitType* InputType(AnswerSource in, Output& out);
std::optional<std::string> InputScope(AnswerSource in, Output& out);
std::optional<std::string> InputSubject(AnswerSource in, Output& out);
std::optional<std::string> InputBody(AnswerSource in, Output& out);
std::optional<std::string> InputBreakingChange(AnswerSource in, Output& out);
std::optional<std::string> InputCloses(AnswerSource in, Output& out);

}  // namespace ccommit
