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

void RecentScopesRecall::Start() {
  if (done_ || log_) return;
  // Without git, or when it cannot start, there are no scopes, as after a failed run.
  done_ = true;
  Result<std::string> git = LookPath("git", std::getenv("PATH"));
  if (!git.ok()) return;
  // Its pid where the terminal's way out finds it: a signal that ends us
  // ends it too.
  Result<Running> log = Running::Start(
      git.value(), {"git", "--no-pager", "log", "-n", kRecentCommits, "--no-show-signature", "--format=%s"},
      &RecallChild());
  if (!log.ok()) return;
  log_.emplace(std::move(log.value()));
  done_ = false;
}

std::span<const int> RecentScopesRecall::fds() const {
  return log_ ? log_->fds() : std::span<const int>();
}

bool RecentScopesRecall::Step() {
  if (done_ || !log_) return done_;
  if (!log_->Step()) return false;
  // Captured, never shown: outside a repository git's complaint goes nowhere.
  const int status = log_->status();
  if (log_->wait_error() == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    scopes_ = ScopesFromSubjects(log_->output().head());
  }
  log_.reset();
  done_ = true;
  return true;
}

void RecentScopesRecall::Stop() {
  log_.reset();
}

}  // namespace ccommit
