// A stand-in for git, first on PATH, that records exactly what it was given.
#pragma once

#include <string>

#include "support/process.h"

namespace ccommit::testing {

// Lays out a directory holding `bin/git` (the fake), `log/` (what it saw) and
// `tmp/` (the TMPDIR for the run), and runs ccommit against it.
class FakeGitRun {
 public:
  FakeGitRun();

  // The fake's behaviour, through its environment.
  std::string output;        // written to standard output
  std::string error_output;  // written to standard error, after the output
  int exit_status = 0;

  ProcessResult Run(const std::vector<std::string>& args, const std::string& input);

  std::string bin() const { return root_ / "bin"; }
  std::string tmp() const { return root_ / "tmp"; }
  // Rewrites bin/git with `script` (a /bin/sh script body).
  void ReplaceGit(const std::string& script) const;

  bool git_ran() const;
  std::vector<std::string> args() const;  // one element per argument, argv[0] left out
  std::string message() const;            // the -F file's bytes as git read them
  std::string mode() const;               // its permissions as ls -l shows them
  std::string stdin_seen() const;         // what git could read from its standard input
  std::string open_fds() const;           // descriptors 3-9 open in git, one per line
  // A file the fake wrote into its log directory; empty when it does not exist.
  std::string log(const std::string& name) const;
  std::filesystem::path log_path(const std::string& name) const { return root_.path() / "log" / name; }
  // The run's environment as plain variables, for starting ccommit by other means.
  std::map<std::string, std::string> environment() const;

  ProcessSpec spec;  // the environment of the run, adjustable before Run

 private:
  ScopedTempDir root_;
};

}  // namespace ccommit::testing
