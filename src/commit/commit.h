// The commit writer: lays a filled commit record out as a conventional-commit
// message and commits with it through git.
//
//   Message message = GenerateCommit(commit);   // commit must outlive message
//   if (std::optional<Failure> failure = GitCommit(message, amend, sign, out)) ...
//
// GitCommit writes the message to a fresh private file in $TMPDIR (or /tmp),
// runs `git commit [--amend] [-S] -F <file>` with git found on $PATH, waits
// for it, removes the file and only then writes git's trimmed output to
// `out`, after what `out` holds.  git's own verdict, a non-zero exit included, is success;
// a failure means git could not be run to an exit, or the file could not be
// made, and its text is for the caller to print.  The file never outlives
// the call, also when the process is ended by a catchable signal meanwhile.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"

namespace ccommit {

// Its field names are the message format's own parts, spelt as there.
// NOLINTBEGIN(readability-identifier-naming)
struct Commit {
  std::string Type;     // the type's keyword (feat, fix, ...), non-empty
  std::string Scope;    // non-empty
  std::string Subject;  // non-empty
  std::optional<std::string> Body;
  std::optional<std::string> BreakingChange;
  std::optional<std::string> Closes;
};
// NOLINTEND(readability-identifier-naming)

// A laid-out message: its text as pieces that point into the commit record it
// was made from and into constants, so that an answer of any size reaches the
// file without being copied again.  The record must outlive the message.
class Message {
 public:
  void Append(std::string_view piece);
  const std::vector<std::string_view>& pieces() const { return pieces_; }
  std::size_t size() const { return size_; }

 private:
  std::vector<std::string_view> pieces_;
  std::size_t size_ = 0;
};

Message GenerateCommit(const Commit& commit);

[[nodiscard]] std::optional<Failure> GitCommit(const Message& message, bool amend, bool sign, Output& out);

// Ends the process by `signal`, the way it would have ended had ccommit not
// caught it, unless ccommit was started with that signal ignored.
void DieBySignal(int signal);

}  // namespace ccommit
