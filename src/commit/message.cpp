#include "commit/commit.h"

namespace ccommit {

void Message::Append(std::string_view piece) {
  if (piece.empty()) return;
  pieces_.push_back(piece);
  size_ += piece.size();
}

Message GenerateCommit(const Commit& commit) {
  Message message;
  message.Append(commit.Type);
  message.Append("(");
  message.Append(commit.Scope);
  message.Append("): ");
  message.Append(commit.Subject);
  message.Append("\n\n");
  if (commit.Body) {
    message.Append(*commit.Body);
    message.Append("\n\n");
  }
  if (commit.BreakingChange) {
    message.Append("BREAKING CHANGE: ");
    message.Append(*commit.BreakingChange);
    message.Append("\n\n");
  }
  if (commit.Closes) {
    message.Append("Closes fix ");
    message.Append(*commit.Closes);
  }
  return message;
}

}  // namespace ccommit
