#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "commit/child.h"
#include "commit/commit.h"
#include "commit/signals.h"
#include "commit/temp_file.h"

namespace ccommit {
namespace {

std::vector<std::string> GitArguments(const std::string& file, bool amend, bool sign) {
  std::vector<std::string> args = {"git", "commit"};
  // --amend always before -S, whatever order the options came in.
  if (amend) args.emplace_back("--amend");
  if (sign) args.emplace_back("-S");
  args.emplace_back("-F");
  args.push_back(file);
  return args;
}

Failure SignalFailure(int status) {
  char scratch[32];
  const int sig = WTERMSIG(status);
  std::string text = "signal: ";
  text.append(SignalDescription(sig, scratch));
#ifdef WCOREDUMP
  if (WCOREDUMP(status)) text.append(" (core dumped)");
#endif
  // An interrupt from the keyboard was meant for the whole command: let it
  // end us too, so that a script or hook running us stops as well.
  return Failure{std::move(text), sig == SIGINT || sig == SIGQUIT ? sig : 0};
}

// Writes git's answer, trimmed, and one line feed: in one write when the
// line feed can take the place of the first byte trimmed off the end.
void Relay(ByteBuffer& output) {
  const std::string_view trimmed = Trim(output.view());
  Stdout.Flush();
  if (trimmed.empty()) {
    WriteAll(STDOUT_FILENO, "\n");
    return;
  }
  const std::size_t start = static_cast<std::size_t>(trimmed.data() - output.data());
  const std::size_t end = start + trimmed.size();
  if (end < output.size()) {
    output.data()[end] = '\n';
    WriteAll(STDOUT_FILENO, std::string_view(output.data() + start, trimmed.size() + 1));
  } else {
    WriteAll(STDOUT_FILENO, trimmed);
    WriteAll(STDOUT_FILENO, "\n");
  }
}

}  // namespace

std::optional<Failure> GitCommit(const Message& message, bool amend, bool sign) {
  // Installed before the file exists, so that no moment of its life is
  // unguarded.
  SignalGuard guard;
  Result<TempFile> created = TempFile::Create(TempDirectory());
  if (!created.ok()) return std::move(created.failure());
  TempFile& file = created.value();

  if (int error = WriteAll(file.fd(), message.pieces())) {
    return Failure{"write " + file.path() + ": " + std::strerror(error)};
  }

  Result<std::string> git = LookPath("git", std::getenv("PATH"));
  if (!git.ok()) return std::move(git.failure());

  Result<ChildExit> run = RunCaptured(git.value(), GitArguments(file.path(), amend, sign));
  // Gone before anything is written: a reader of our output that goes away
  // must not be able to keep the message on disk.
  file.Remove();
  if (!run.ok()) return std::move(run.failure());
  if (!WIFEXITED(run.value().status)) return SignalFailure(run.value().status);

  Relay(run.value().output);
  return std::nullopt;
}

}  // namespace ccommit
