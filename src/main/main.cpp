// ccommit: asks for the parts of a conventional-commit message and commits
// with it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "commit/commit.h"
#include "main/main.h"
#include "process/process.h"
#include "questionnaire/questionnaire.h"

namespace ccommit {
namespace {

constexpr int kExitInputEnded = 1;
constexpr int kExitUsage = 2;
constexpr int kExitOutOfMemory = 3;

// With 0, 1 or 2 closed at start, the message file or git's capture could be
// opened on one of them and be read or written as if it were the terminal.
void OpenMissingStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int null = ::open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
      }
    }
  }
}

// The dialogue stopped before every answer was in: nothing is committed.
int NothingCommitted(AnswerSource answers, Output& out) {
  answers.ReleaseInput();
  const bool memory = answers.out_of_memory();
  out << (memory ? "内存不足, 未提交任何内容\n" : "输入已结束, 未提交任何内容\n");
  out.Flush();
  return memory ? kExitOutOfMemory : kExitInputEnded;
}

// Asks the six questions in order into `commit`.  False when an answer is
// missing: input ended before a required one, or an answer did not fit in
// memory (an optional answer lost that way must not be committed as absent).
bool AskForCommit(AnswerSource answers, Output& out, Commit& commit) {
  const CommitType* type = InputType(answers, out);
  if (!type) return false;
  commit.Type = type->Name;
  std::optional<std::string> scope = InputScope(answers, out);
  if (!scope) return false;
  commit.Scope = std::move(*scope);
  std::optional<std::string> subject = InputSubject(answers, out);
  if (!subject) return false;
  commit.Subject = std::move(*subject);
  commit.Body = InputBody(answers, out);
  if (answers.out_of_memory()) return false;
  commit.BreakingChange = InputBreakingChange(answers, out);
  if (answers.out_of_memory()) return false;
  commit.Closes = InputCloses(answers, out);
  return !answers.out_of_memory();
}

int RunDialogue(const Options& options, AnswerSource answers, Output& out) {
  Commit commit;
  if (!AskForCommit(answers, out, commit)) return NothingCommitted(answers, out);
  // The last prompts are on screen before git runs, whatever ends the run,
  // and the terminal is the user's again: keys typed while git runs are
  // for the shell.
  out.Flush();
  answers.ReleaseInput();
  const Message message = GenerateCommit(commit);
  if (std::optional<Failure> failure = GitCommit(message, options.amend, options.sign, out)) {
    out << failure->message << "\n";
    out.Flush();
    if (failure->fatal_signal) DieBySignal(failure->fatal_signal);
  }
  return 0;
}

// Only on a real terminal does the line editor read the answers: pipes,
// files, dumb terminals and terminals that gather lines with echo off get
// the plain reader, byte for byte.
int RunDialogueOnInput(const Options& options, Output& out) {
  if (!UseEditor(STDIN_FILENO, STDOUT_FILENO)) {
    InputReader reader(STDIN_FILENO);
    return RunDialogue(options, reader, out);
  }
  RecentScopesRecall recall;
  // Takes the terminal before the menu is written and holds it until the
  // last answer is in.
  Editor editor(STDIN_FILENO, STDOUT_FILENO, &recall);
  return RunDialogue(options, editor, out);
}

}  // namespace
}  // namespace ccommit

int main(int argc, char** argv) {
  using namespace ccommit;
  OpenMissingStandardDescriptors();
  CloseStrayDescriptors();

  ParsedOptions parsed = ParseOptions(argc, argv);
  const std::string_view invocation = argc > 0 ? argv[0] : "ccommit";
  switch (parsed.action) {
    case ParsedOptions::Action::kHelp: WriteAll(STDERR_FILENO, Usage(invocation)); return 0;
    case ParsedOptions::Action::kError:
      WriteAll(STDERR_FILENO, parsed.error + "\n" + Usage(invocation));
      return kExitUsage;
    case ParsedOptions::Action::kRun: break;
  }

  Output out(STDOUT_FILENO);
  if (parsed.options.author) {
    WriteAboutBlock(out);
    out.Flush();
    return 0;
  }
  return RunDialogueOnInput(parsed.options, out);
}
