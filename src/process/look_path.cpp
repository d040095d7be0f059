#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "process/process.h"

namespace ccommit {
namespace {

std::string NotFound(std::string_view name, std::string_view reason) {
  std::string text = "exec: \"";
  text.append(name).append("\": ").append(reason);
  return text;
}

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

std::optional<Result<std::string>> TryDirectory(std::string_view dir, std::string_view name) {
  if (dir.empty()) dir = ".";
  std::string path(dir);
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  if (!IsExecutableFile(path)) return std::nullopt;
  if (dir[0] != '/') {
    return Result<std::string>(Failure{NotFound(name, "cannot run executable found relative to current directory")});
  }
  return Result<std::string>(std::move(path));
}

}  // namespace

Result<std::string> LookPath(std::string_view name, const char* search_path) {
  const std::string_view path = search_path ? search_path : "";
  // An unset or empty PATH names no directory at all, not the current one;
  // otherwise every entry counts, a trailing empty one ("a:") included.
  for (std::size_t begin = 0; !path.empty();) {
    const std::size_t colon = path.find(':', begin);
    const std::string_view entry = path.substr(begin, colon == std::string_view::npos ? colon : colon - begin);
    if (std::optional<Result<std::string>> found = TryDirectory(entry, name)) return std::move(*found);
    if (colon == std::string_view::npos) break;
    begin = colon + 1;
  }
  return Failure{NotFound(name, "executable file not found in $PATH")};
}

}  // namespace ccommit
