#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include "main/main.h"
#include "process/process.h"

namespace ccommit {
namespace {

constexpr const char* kRecentCommits = "200";

// The scope of one "type(scope): subject" or "type(scope)!: subject" line,
// or nothing.
std::string_view ScopeOf(std::string_view subject) {
  const std::size_t open = subject.find('(');
  if (open == 0 || open == std::string_view::npos) return {};
  if (subject.substr(0, open).find_first_of(" :)") != std::string_view::npos) return {};
  const std::size_t close = subject.find(')', open);
  if (close == std::string_view::npos || close == open + 1) return {};
  std::string_view rest = subject.substr(close + 1);
  if (rest.starts_with('!')) rest.remove_prefix(1);
  if (!rest.starts_with(':')) return {};
  const std::string_view scope = subject.substr(open + 1, close - open - 1);
  if (scope.find('(') != std::string_view::npos) return {};
  return scope;
}

}  // namespace

std::vector<std::string> ScopesFromSubjects(std::string_view subjects) {
  std::vector<std::string> scopes;
  while (!subjects.empty()) {
    const std::size_t end = std::min(subjects.find('\n'), subjects.size());
    const std::string_view scope = ScopeOf(subjects.substr(0, end));
    subjects.remove_prefix(std::min(end + 1, subjects.size()));
    if (scope.empty() || std::find(scopes.begin(), scopes.end(), scope) != scopes.end()) continue;
    scopes.emplace_back(scope);
  }
  return scopes;
}

std::vector<std::string> RecentScopes() {
  Result<std::string> git = process::LookPath("git", std::getenv("PATH"));
  if (!git.ok()) return {};
  // Captured, never shown: outside a repository git's complaint goes nowhere.
  Result<process::ChildExit> run = process::RunCaptured(
      git.value(), {"git", "--no-pager", "log", "-n", kRecentCommits, "--no-show-signature", "--format=%s"});
  if (!run.ok() || !WIFEXITED(run.value().status) || WEXITSTATUS(run.value().status) != 0) return {};
  return ScopesFromSubjects(run.value().output.head());
}

void RecentScopesRecall::Start() {
  if (done_) return;
  scopes_ = RecentScopes();
  done_ = true;
}

}  // namespace ccommit
