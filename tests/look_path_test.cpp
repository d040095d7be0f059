#include <gtest/gtest.h>

#include "process/process.h"
#include "support/process.h"

namespace ccommit {
namespace {

using testing::ScopedTempDir;
using testing::WriteFile;

TEST(LookPathTest, TakesTheFirstExecutableFileInPathOrder) {
  ScopedTempDir dir;
  for (const char* sub : {"a", "b", "c", "d/git"}) std::filesystem::create_directories(dir.path() / sub);
  WriteFile(dir / "a/git", "not executable");
  WriteFile(dir / "b/git", "#!/bin/sh\n", true);
  WriteFile(dir / "c/git", "#!/bin/sh\n", true);
  // "d/git" is a directory and comes first: skipped like the plain file.
  std::string path = dir / "d" + ":" + dir / "a" + "::" + dir / "b/" + ":" + dir / "c";
  Result<std::string> found = process::LookPath("git", path.c_str());
  ASSERT_TRUE(found.ok()) << found.failure().message;
  EXPECT_EQ(found.value(), dir / "b/git");
}

TEST(LookPathTest, UnsetOrEmptyPathFindsNothing) {
  // Not even the git in the current directory, which an empty entry would name.
  ScopedTempDir dir;
  WriteFile(dir / "git", "#!/bin/sh\n", true);
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    Result<std::string> found = process::LookPath("git", path);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.failure().message, "exec: \"git\": executable file not found in $PATH");
  }
  std::filesystem::current_path(was);
}

}  // namespace
}  // namespace ccommit
