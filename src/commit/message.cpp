#include "commit/commit.h"

namespace ccommit {

std::string GenerateCommit(const Commit& commit) {
  constexpr std::string_view kBreaking = "BREAKING CHANGE: ";
  constexpr std::string_view kCloses = "Closes fix ";
  const std::string_view name = commit.Type->Name;

  // One allocation of the exact size: a body may be many megabytes.
  std::size_t size = name.size() + 1 + commit.Scope.size() + 3 + commit.Subject.size() + 2;
  if (commit.Body) size += commit.Body->size() + 2;
  if (commit.BreakingChange) size += kBreaking.size() + commit.BreakingChange->size() + 2;
  if (commit.Closes) size += kCloses.size() + commit.Closes->size();

  std::string message;
  message.reserve(size);
  message.append(name).append("(").append(commit.Scope).append("): ").append(commit.Subject).append("\n\n");
  if (commit.Body) message.append(*commit.Body).append("\n\n");
  if (commit.BreakingChange) message.append(kBreaking).append(*commit.BreakingChange).append("\n\n");
  if (commit.Closes) message.append(kCloses).append(*commit.Closes);
  return message;
}

}  // namespace ccommit
