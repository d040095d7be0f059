#include "support/fake_git.h"

#include <filesystem>
#include <sstream>

namespace ccommit::testing {
namespace {

constexpr const char* kFakeGit = R"(#!/bin/sh
log="$FAKE_GIT_LOG"
for a in "$@"; do printf '%s\n' "$a"; done > "$log/args"
file=""
prev=""
for a in "$@"; do
  if [ "$prev" = "-F" ]; then file="$a"; fi
  prev="$a"
done
cp "$file" "$log/message"
ls -ln "$file" | cut -c1-10 > "$log/mode"
cat > "$log/stdin"
for fd in 3 4 5 6 7 8 9; do
  if ( : <&"$fd" ) 2>/dev/null; then echo "$fd"; fi
done > "$log/fds"
printf '%s' "$FAKE_GIT_OUTPUT"
printf '%s' "$FAKE_GIT_STDERR" >&2
exit "${FAKE_GIT_EXIT:-0}"
)";

}  // namespace

FakeGitRun::FakeGitRun() {
  std::filesystem::create_directory(root_.path() / "bin");
  std::filesystem::create_directory(root_.path() / "log");
  std::filesystem::create_directory(root_.path() / "tmp");
  ReplaceGit(kFakeGit);
  spec.env["PATH"] = bin() + ":/usr/bin:/bin";
  spec.env["TMPDIR"] = tmp();
  spec.env["FAKE_GIT_LOG"] = (root_.path() / "log").string();
  spec.env["GIT_PROBE"] = CCOMMIT_GIT_PROBE;
  spec.cwd = root_.path();
}

std::string FakeGitRun::log(const std::string& name) const {
  return std::filesystem::exists(log_path(name)) ? ReadFile(log_path(name)) : "";
}

std::map<std::string, std::string> FakeGitRun::environment() const {
  std::map<std::string, std::string> vars = {
      {"FAKE_GIT_OUTPUT", output}, {"FAKE_GIT_STDERR", error_output}, {"FAKE_GIT_EXIT", std::to_string(exit_status)}};
  for (const auto& [name, value] : spec.env) {
    if (value) vars[name] = *value;
  }
  return vars;
}

void FakeGitRun::ReplaceGit(const std::string& script) const {
  WriteFile(root_.path() / "bin" / "git", script, true);
}

ProcessResult FakeGitRun::Run(const std::vector<std::string>& args, const std::string& input) {
  spec.argv = {CcommitBinary()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.input = input;
  spec.env["FAKE_GIT_OUTPUT"] = output;
  spec.env["FAKE_GIT_STDERR"] = error_output;
  spec.env["FAKE_GIT_EXIT"] = std::to_string(exit_status);
  return RunProcess(spec);
}

bool FakeGitRun::git_ran() const {
  return std::filesystem::exists(root_.path() / "log" / "args");
}

std::vector<std::string> FakeGitRun::args() const {
  std::vector<std::string> lines;
  std::istringstream text(ReadFile(root_.path() / "log" / "args"));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

std::string FakeGitRun::message() const {
  return ReadFile(root_.path() / "log" / "message");
}
std::string FakeGitRun::mode() const {
  return ReadFile(root_.path() / "log" / "mode");
}
std::string FakeGitRun::stdin_seen() const {
  return ReadFile(root_.path() / "log" / "stdin");
}
std::string FakeGitRun::open_fds() const {
  return ReadFile(root_.path() / "log" / "fds");
}

}  // namespace ccommit::testing
