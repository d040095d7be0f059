// Running the built binary (or any program) the way a user's shell would,
// with the answers piped in and both output streams captured.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ccommit::testing {

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is the program run
  std::string input;              // standard input; read from a file, so any size works
  // Changes to the inherited environment; nullopt removes a variable.
  std::map<std::string, std::optional<std::string>> env;
  std::filesystem::path cwd;      // empty: the current directory
  std::vector<int> keep_fds;      // descriptors left open (not close-on-exec) in the child
};

struct ProcessResult {
  int status = 0;  // as waitpid reports it
  std::string out;
  std::string err;

  bool exited() const;
  int exit_code() const;    // -1 unless exited
  int term_signal() const;  // 0 unless killed by a signal
};

ProcessResult RunProcess(const ProcessSpec& spec);

// The path of the ccommit binary under test.
std::string CcommitBinary();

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

// An unlinked temporary file holding `content`, positioned at its start.
int FileWithContent(const std::string& content);

}  // namespace ccommit::testing
