// Running the built binary (or any program) the way a user's shell would,
// with the answers piped in and both output streams captured.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process_state.h"  // IWYU pragma: export

namespace ccommit::testing {

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is the program run
  std::string input;              // standard input; read from a file, so any size works
  // Changes to the inherited environment; nullopt removes a variable.
  std::map<std::string, std::optional<std::string>> env;
  std::filesystem::path cwd;         // empty: the current directory
  std::vector<int> keep_fds;         // descriptors left open (not close-on-exec) in the child
  std::vector<int> ignored_signals;  // started with these set to SIG_IGN, as nohup does
  std::vector<int> blocked_signals;  // started with these in the signal mask
  std::vector<int> closed_fds;       // of 0, 1 and 2: closed before exec
  long file_size_limit = -1;         // RLIMIT_FSIZE in bytes when not negative
  long address_space_limit = -1;     // RLIMIT_AS in bytes when not negative
  long open_files_limit = -1;        // RLIMIT_NOFILE when not negative
  int occupied_fds = 0;              // this many descriptors from 3 up left open on /dev/null
  int umask = -1;                    // the file-mode creation mask when not negative
  // When not empty, standard input is a pipe fed these pieces one after
  // another, `step_delay_ms` apart, instead of `input`.
  std::vector<std::string> input_steps;
  int step_delay_ms = 300;
  // Instead of the delay: each next piece once the program has read all
  // before it and sleeps, waiting for more (as Asleep tells).
  bool step_when_wanted = false;
  bool stdout_pipe = false;  // standard output into a pipe the test holds, not a file
  // A kill(2) aimed at any process but the program itself ends the program
  // by SIGSYS instead of reaching anyone; see KillConfinementMissing.
  bool kill_only_self = false;
};

// Empty where kill_only_self works; otherwise what it needs.
std::string KillConfinementMissing();

struct ProcessResult {
  int status = 0;  // as waitpid reports it
  std::string out;
  std::string err;
  bool timed_out = false;

  bool exited() const;
  int exit_code() const;    // -1 unless exited
  int term_signal() const;  // 0 unless killed by a signal
};

// A started child; Wait() collects it, killing it if it runs too long.
class Process {
 public:
  explicit Process(const ProcessSpec& spec);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // The read end of standard output when `stdout_pipe` was set; -1 once closed.
  int stdout_read() const { return stdout_read_; }
  void CloseStdoutRead();
  // Waits up to `seconds`; a child still running then is killed, and the
  // result says so with `timed_out`.
  ProcessResult Wait(int seconds = 30);

 private:
  pid_t pid_ = -1;
  pid_t feeder_ = -1;  // writes input_steps into the input pipe
  int in_ = -1, out_ = -1, err_ = -1, stdout_read_ = -1;
};

ProcessResult RunProcess(const ProcessSpec& spec);

// The environment for a real git that reads no configuration of the
// machine or the user and commits under a fixed identity.
std::map<std::string, std::optional<std::string>> IsolatedGitEnv();

// Polls for `path` to exist, up to a few seconds.
bool WaitForFile(const std::filesystem::path& path);

// Polls until `pid` sleeps, up to `within`; false if it never did.
bool WaitUntilAsleep(pid_t pid, std::chrono::seconds within);

// Reads `fd` into `seen` until it holds `text`, up to a few seconds; false
// at end of file or on time-out.
bool ReadUntil(int fd, const std::string& text, std::string& seen);

// The path of the ccommit binary under test.
std::string CcommitBinary();
// The helper that runs a program with some descriptors left non-blocking.
std::string NonblockingExec();

// A fresh directory removed with everything in it at the end of the scope.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content, bool executable = false);
// Names of the entries in `dir`, sorted.
std::vector<std::string> ListDir(const std::filesystem::path& dir);

// The last line of `out`, without the line feeds that end it.
std::string LastLine(std::string out);

// Everything from `fd` up to its end of file.
std::string ReadToEnd(int fd);

// An unlinked temporary file holding `content`, positioned at its start.
int FileWithContent(const std::string& content);

}  // namespace ccommit::testing
