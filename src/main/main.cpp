// ccommit: asks for the parts of a conventional-commit message and commits
// with it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "commit/commit.h"
#include "main/main.h"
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
int NothingCommitted() {
  const bool memory = Stdin.out_of_memory();
  Stdout << (memory ? "内存不足, 未提交任何内容\n" : "输入已结束, 未提交任何内容\n");
  Stdout.Flush();
  return memory ? kExitOutOfMemory : kExitInputEnded;
}

int RunDialogue(const Options& options) {
  // Only on a real terminal: pipes, files and dumb terminals get the plain
  // reader, byte for byte as before.
  std::optional<terminal::Editor> editor;
  if (terminal::UseEditor(STDIN_FILENO, STDOUT_FILENO)) {
    TerminalEditor = &editor.emplace(STDIN_FILENO, STDOUT_FILENO, RecentScopes);
  }
  Commit commit;
  commit.Type = InputType(Stdin, Stdout);
  if (!commit.Type) return NothingCommitted();
  std::optional<std::string> scope = InputScope(Stdin, Stdout);
  if (!scope) return NothingCommitted();
  commit.Scope = std::move(*scope);
  std::optional<std::string> subject = InputSubject(Stdin, Stdout);
  if (!subject) return NothingCommitted();
  commit.Subject = std::move(*subject);
  // An optional answer lost for want of memory must not be committed as
  // absent.
  commit.Body = InputBody(Stdin, Stdout);
  if (Stdin.out_of_memory()) return NothingCommitted();
  commit.BreakingChange = InputBreakingChange(Stdin, Stdout);
  if (Stdin.out_of_memory()) return NothingCommitted();
  commit.Closes = InputCloses(Stdin, Stdout);
  if (Stdin.out_of_memory()) return NothingCommitted();
  Stdin.GiveBackReadAhead();
  TerminalEditor = nullptr;

  // The last prompts are on screen before git runs, whatever ends the run.
  Stdout.Flush();
  const Message message = GenerateCommit(commit);
  if (std::optional<Failure> failure = GitCommit(message, options.amend, options.sign)) {
    Stdout << failure->Message << "\n";
    Stdout.Flush();
    if (failure->FatalSignal) DieBySignal(failure->FatalSignal);
  }
  return 0;
}

}  // namespace
}  // namespace ccommit

int main(int argc, char** argv) {
  using namespace ccommit;
  OpenMissingStandardDescriptors();

  ParsedOptions parsed = ParseOptions(argc, argv);
  const std::string_view invocation = argc > 0 ? argv[0] : "ccommit";
  switch (parsed.action) {
    case ParsedOptions::Action::kHelp: WriteAll(STDERR_FILENO, Usage(invocation)); return 0;
    case ParsedOptions::Action::kError:
      WriteAll(STDERR_FILENO, parsed.error + "\n" + Usage(invocation));
      return kExitUsage;
    case ParsedOptions::Action::kRun: break;
  }

  if (parsed.options.author) {
    Author(Stdout);
    Stdout.Flush();
    return 0;
  }
  return RunDialogue(parsed.options);
}
