#include "commit/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "commit/signals.h"

#if defined(__APPLE__)
#include <sys/random.h>
#endif

namespace ccommit {
namespace {

constexpr std::string_view kPrefix = "git_commit_";
constexpr int kAttempts = 10000;

std::string JoinName(std::string_view dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

}  // namespace

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (!dir || !*dir) return "/tmp";
  if (*dir == '/') return dir;
  // git changes to the top of the work tree (or elsewhere, with GIT_DIR and
  // GIT_WORK_TREE) before it reads the file.
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return dir;
  return JoinName(cwd, dir);
}

Result<TempFile> TempFile::Create(std::string_view dir) {
  return Create(dir, ::getentropy);
}

Result<TempFile> TempFile::Create(std::string_view dir, NumberSource draw) {
  // Drawn in one batch: one call to the entropy source covers the usual
  // single attempt and a good run of clashes.
  std::uint32_t numbers[64];
  std::size_t next = std::size(numbers);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (next == std::size(numbers)) {
      if (draw(numbers, sizeof numbers) != 0) {
        return SystemFailure("getentropy", JoinName(dir, std::string(kPrefix) + "*"), errno);
      }
      next = 0;
    }
    char digits[16];
    int length = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(numbers[next++]));
    std::string path = JoinName(dir, std::string(kPrefix).append(digits, static_cast<std::size_t>(length)));

    // Created and registered with the guarded signals held back, so that no
    // handler can run while the file exists unregistered, and with nothing
    // allocated in between: the name is copied for the handler first.
    LiveFileName name(path);
    Fd fd;
    {
      BlockedSignals block(&GuardedSet());
      fd = Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (fd.valid()) name.Publish();
    }
    if (fd.valid()) {
      TempFile file(std::move(fd), std::move(path));
      // The umask may have taken bits that git needs to read the file.
      if (::fchmod(file.fd(), 0600) != 0) return SystemFailure("chmod", file.path(), errno);
      return file;
    }
    if (errno != EEXIST) return SystemFailure("open", path, errno);
  }
  return Failure{"createtemp " + JoinName(dir, std::string(kPrefix) + "*") + ": file already exists"};
}

void TempFile::Remove() {
  if (path_.empty()) return;
  fd_.Close();
  ::unlink(path_.c_str());
  ForgetLiveFile();
  path_.clear();
}

}  // namespace ccommit
