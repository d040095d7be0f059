// The commit questionnaire: the fixed table of commit types and the six
// questions that fill a commit record, asked in Chinese on standard output
// and answered line by line on standard input.
//
// Call the questions in this order, each once:
//   InputType, InputScope, InputSubject, InputBody, InputBreakingChange,
//   InputCloses.
// Each writes its prompt (flushed before it waits), reads one line from the
// reader, trims it and writes one line feed.  A required question asks again
// until it gets an acceptable answer; it returns nothing only when input has
// ended, so that the caller can stop instead of asking forever.  An optional
// question returns nothing for an empty answer and never asks twice.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "questionnaire/io.h"
#include "questionnaire/text.h"
#include "terminal/terminal.h"

namespace ccommit {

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

// The reader over standard input, made before main and shared by every
// question for the whole run.
extern InputReader Stdin;
// Standard output for the whole program; flushed before every read.
extern Output Stdout;
// Set by main when the answers come from a real terminal: the questions
// then read them through this line editor instead of their reader.
extern terminal::Editor* TerminalEditor;

void NewLine(Output& out);

// The row a (trimmed) type answer selects: a number from 1 to 8 (sign and
// leading zeros allowed) or a keyword, compared byte for byte.
const CommitType* SelectCommitType(std::string_view answer);

const CommitType* InputType(InputReader& in, Output& out);
std::optional<std::string> InputScope(InputReader& in, Output& out);
std::optional<std::string> InputSubject(InputReader& in, Output& out);
std::optional<std::string> InputBody(InputReader& in, Output& out);
std::optional<std::string> InputBreakingChange(InputReader& in, Output& out);
std::optional<std::string> InputCloses(InputReader& in, Output& out);

}  // namespace ccommit
