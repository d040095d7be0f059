#include "questionnaire/questionnaire.h"

namespace ccommit {

ReadStatus AnswerSource::Read(const PromptOptions& options, Output& out, std::string& answer) const {
  if (editor_) {
    out.Flush();
    // Only Enter gives an answer: what was typed when the terminal went
    // away or memory ran out is not one.
    const ReadStatus status = editor_->ReadLine(options, answer);
    if (status != ReadStatus::kLine) answer.clear();
    return status;
  }
  if (!reader_->HasBufferedLine()) out.Flush();
  const bool read = reader_->ReadLine(answer);
  if (reader_->out_of_memory()) return ReadStatus::kOutOfMemory;
  return read ? ReadStatus::kLine : ReadStatus::kEnded;
}

bool AnswerSource::ended() const {
  return editor_ ? editor_->ended() : reader_->ended();
}

bool AnswerSource::out_of_memory() const {
  return editor_ ? editor_->out_of_memory() : reader_->out_of_memory();
}

void AnswerSource::ReleaseInput() const {
  if (reader_) reader_->GiveBackReadAhead();
  if (editor_) editor_->ReleaseTerminal();
}

namespace {

constexpr std::string_view kTypePrompt = "选择或输入一个提交类型(必填): ";
constexpr std::string_view kScopePrompt = "说明本次提交的影响范围(必填): ";
constexpr std::string_view kSubjectPrompt = "对本次提交进行简短描述(必填): ";
constexpr std::string_view kBodyPrompt = "对本次提交进行完整描述(选填): ";
constexpr std::string_view kBreakingChangePrompt =
    "如果当前代码版本与上一版本不兼容, 对变动、变动的理由及迁移的方法进行描述(选填): ";
constexpr std::string_view kClosesPrompt = "如果本次提交针对某个issue, 列出关闭的issues(选填): ";

constexpr std::array<std::string_view, CommitTypes.size()> kTypeNames = [] {
  std::array<std::string_view, CommitTypes.size()> names;
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = CommitTypes[i].Name;
  return names;
}();

// What the editor may do at each prompt: Tab completes a type keyword, the
// scope recalls earlier ones, and only the body keeps pasted line breaks.
constexpr PromptOptions kType{.prompt = kTypePrompt, .words = kTypeNames};
constexpr PromptOptions kScope{.prompt = kScopePrompt, .recall = true};
constexpr PromptOptions kSubject{.prompt = kSubjectPrompt};
constexpr PromptOptions kBody{.prompt = kBodyPrompt, .keep_pasted_line_breaks = true};
constexpr PromptOptions kBreakingChange{.prompt = kBreakingChangePrompt};
constexpr PromptOptions kCloses{.prompt = kClosesPrompt};

void NewLine(Output& out) {
  out << "\n";
}

// Writes the prompt, reads one answer and trims it.  Returns false when
// input has ended without an answer: the caller can then stop asking.
bool ReadAnswer(AnswerSource in, Output& out, const PromptOptions& options, std::string& answer) {
  out << options.prompt;
  in.Read(options, out, answer);
  TrimInPlace(answer);
  NewLine(out);
  return !answer.empty() || !in.ended();
}

void WriteMenu(Output& out) {
  static_assert(CommitTypes.size() <= 9, "row numbers are one digit");
  for (std::size_t i = 0; i < CommitTypes.size(); ++i) {
    const char number = static_cast<char>('1' + i);
    out << "[" << std::string_view(&number, 1) << "] " << CommitTypes[i].Name << ":\t" << CommitTypes[i].Description
        << "\n";
  }
}

// The row number that `answer` spells as a decimal integer, or 0 when it is
// not one or lies outside the table.  Never overflows, however many digits.
std::size_t RowNumber(std::string_view answer) {
  bool negative = false;
  if (!answer.empty() && (answer[0] == '+' || answer[0] == '-')) {
    negative = answer[0] == '-';
    answer.remove_prefix(1);
  }
  if (answer.empty()) return 0;
  for (char c : answer) {
    if (c < '0' || c > '9') return 0;
  }
  while (answer.size() > 1 && answer[0] == '0') answer.remove_prefix(1);
  if (negative || answer.size() != 1) return 0;
  std::size_t n = static_cast<std::size_t>(answer[0] - '0');
  return n <= CommitTypes.size() ? n : 0;
}

std::optional<std::string> InputRequired(AnswerSource in, Output& out, const PromptOptions& options) {
  std::string answer;
  while (ReadAnswer(in, out, options, answer)) {
    if (!answer.empty()) return answer;
  }
  return std::nullopt;
}

std::optional<std::string> InputOptional(AnswerSource in, Output& out, const PromptOptions& options) {
  std::string answer;
  ReadAnswer(in, out, options, answer);
  if (answer.empty()) return std::nullopt;
  return answer;
}

}  // namespace

const CommitType* SelectCommitType(std::string_view answer) {
  if (std::size_t n = RowNumber(answer)) return &CommitTypes[n - 1];
  for (const CommitType& type : CommitTypes) {
    if (type.Name == answer) return &type;
  }
  return nullptr;
}

const CommitType* InputType(AnswerSource in, Output& out) {
  std::string answer;
  for (;;) {
    WriteMenu(out);
    if (!ReadAnswer(in, out, kType, answer)) return nullptr;
    if (const CommitType* type = SelectCommitType(answer)) return type;
  }
}

std::optional<std::string> InputScope(AnswerSource in, Output& out) {
  return InputRequired(in, out, kScope);
}

std::optional<std::string> InputSubject(AnswerSource in, Output& out) {
  return InputRequired(in, out, kSubject);
}

std::optional<std::string> InputBody(AnswerSource in, Output& out) {
  return InputOptional(in, out, kBody);
}

std::optional<std::string> InputBreakingChange(AnswerSource in, Output& out) {
  return InputOptional(in, out, kBreakingChange);
}

std::optional<std::string> InputCloses(AnswerSource in, Output& out) {
  return InputOptional(in, out, kCloses);
}

}  // namespace ccommit
