#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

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

// Writes git's answer, trimmed, and one line feed, in one call.
void Relay(Capture& output, Output& out) {
  std::vector<std::string_view> pieces = output.TrimmedPieces();
  pieces.emplace_back("\n");
  out.Flush();
  WriteAll(out.fd(), pieces);
}

}  // namespace

std::optional<Failure> GitCommit(const Message& message, bool amend, bool sign, Output& out) {
  // Installed before the file exists, so that no moment of its life is
  // unguarded.
  SignalGuard guard;
  Result<TempFile> created = TempFile::Create(TempDirectory());
  if (!created.ok()) return std::move(created.failure());
  TempFile& file = created.value();

  if (int error = WriteAll(file.fd(), message.pieces())) {
    return SystemFailure("write", file.path(), error);
  }

  Result<std::string> git = LookPath("git", std::getenv("PATH"));
  if (!git.ok()) return std::move(git.failure());

  Result<ChildExit> run = RunCaptured(git.value(), GitArguments(file.path(), amend, sign), &GuardedChild());
  // Gone before anything is written: a reader of our output that goes away
  // must not be able to keep the message on disk.
  file.Remove();
  if (!run.ok()) return std::move(run.failure());
  if (!WIFEXITED(run.value().status)) return SignalFailure(run.value().status);

  Relay(run.value().output, out);
  return std::nullopt;
}

}  // namespace ccommit
