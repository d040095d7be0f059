// The command-line front end: the options and their parsing rules, the usage
// text, the about block and the scopes recalled from git's history for the
// line editor.  main.cpp picks where the answers come from and runs the
// dialogue with these.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"
#include "process/process.h"
#include "terminal/terminal.h"

namespace ccommit {

struct Options {
  bool amend = false;   // -amend: git commit --amend
  bool sign = false;    // -S: git commit -S
  bool author = false;  // -author: print the about block only
};

struct ParsedOptions {
  enum class Action { kRun, kHelp, kError };
  Action action = Action::kRun;
  Options options;
  std::string error;  // with kError: the message line, without its line feed
};

// Parses the arguments after the invocation name.  Options take one or two
// dashes and an optional "=value"; the first argument that is not an option
// ends parsing, and "--" ends it and is consumed.
ParsedOptions ParseOptions(int argc, const char* const* argv);

// The usage text, naming the program as it was invoked.
std::string Usage(std::string_view invocation);

// `value` in double quotes with escapes for what is not printable, as the
// option errors show it.
std::string Quote(std::string_view value);

// The scopes named in "type(scope): subject" lines, in the order of the
// lines, each once.
std::vector<std::string> ScopesFromSubjects(std::string_view subjects);
// The scopes of this repository's recent commits, most recent first, for
// the line editor: `git log` runs while typing goes on, and a run still
// going when the editor stops is killed and reaped.  None outside a
// repository or without git.
class RecentScopesRecall final : public Recall {
 public:
  void Start() override;
  std::span<const int> fds() const override;
  bool Step() override;
  std::span<const std::string> answers() const override { return scopes_; }
  void Stop() override;

 private:
  std::optional<Running> log_;
  bool done_ = false;
  std::vector<std::string> scopes_;
};

// The six lines of the about block.
void WriteAboutBlock(Output& out);

}  // namespace ccommit
