// The message file's name is drawn in a directory that others can write to:
// whatever someone planted at a drawn name must stay as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>

#include "commit/temp_file.h"
#include "support/process.h"

namespace ccommit::testing {
namespace {

// The numbers the next Create draws, in order; the last one repeats.
std::deque<std::uint32_t> scripted;

int DrawScripted(void* buffer, std::size_t length) {
  auto* numbers = static_cast<std::uint32_t*>(buffer);
  for (std::size_t i = 0; i < length / sizeof *numbers; ++i) {
    numbers[i] = scripted.front();
    if (scripted.size() > 1) scripted.pop_front();
  }
  return 0;
}

struct PlantCase {
  std::string name;
  // Puts something at `at`; `outside` is a directory beside the temporary one.
  std::function<void(const std::filesystem::path& at, const std::filesystem::path& outside)> plant;
};

class TempFilePlantTest : public ::testing::TestWithParam<PlantCase> {};

// What a name in `dir` holds, as far as the planted thing could have changed.
std::string Describe(const std::filesystem::path& dir) {
  std::string text;
  for (const std::string& name : ListDir(dir)) {
    const std::filesystem::path entry = dir / name;
    text += name + ": ";
    if (std::filesystem::is_symlink(entry)) {
      text += "-> " + std::filesystem::read_symlink(entry).string();
    } else if (std::filesystem::is_directory(entry)) {
      text += "dir";
    } else {
      struct stat info {};
      ::stat(entry.c_str(), &info);
      text += std::to_string(info.st_mode & 07777) + " " + ReadFile(entry);
    }
    text += "\n";
  }
  return text;
}

TEST_P(TempFilePlantTest, NeverOpensWhatIsThereAndDrawsAgain) {
  ScopedTempDir root;
  const std::filesystem::path dir = root.path() / "tmp", outside = root.path() / "outside";
  std::filesystem::create_directory(dir);
  std::filesystem::create_directory(outside);
  WriteFile(outside / "victim", "someone's data");
  GetParam().plant(dir / "git_commit_11", outside);
  const std::string planted = Describe(dir), beside = Describe(outside);

  scripted = {11, 22};
  Result<TempFile> file = TempFile::Create(dir.string(), DrawScripted);
  ASSERT_TRUE(file.ok()) << file.failure().message;
  EXPECT_EQ(file.value().path(), (dir / "git_commit_22").string());
  file.value().Remove();
  EXPECT_EQ(Describe(dir), planted);
  EXPECT_EQ(Describe(outside), beside);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TempFilePlantTest,
    ::testing::Values(
        PlantCase{"File", [](const auto& at, const auto&) { WriteFile(at, "planted"); }},
        PlantCase{"SymlinkToAFile",
                  [](const auto& at, const auto& outside) { std::filesystem::create_symlink(outside / "victim", at); }},
        PlantCase{
            "SymlinkToNothingYet",
            [](const auto& at, const auto& outside) { std::filesystem::create_symlink(outside / "created", at); }},
        PlantCase{"Directory", [](const auto& at, const auto&) { std::filesystem::create_directory(at); }}),
    [](const ::testing::TestParamInfo<PlantCase>& row) { return row.param.name; });

TEST(TempFileTest, GivesUpAfterTenThousandClashes) {
  ScopedTempDir dir;
  WriteFile(dir / "git_commit_11", "planted");
  scripted = {11};
  Result<TempFile> file = TempFile::Create(dir.path().string(), DrawScripted);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.failure().message, "createtemp " + dir / "git_commit_*" + ": file already exists");
  EXPECT_EQ(ReadFile(dir / "git_commit_11"), "planted");
}

// The file is removed at exit, also when no destructor runs.
TEST(TempFileTest, ExitFromAnywhereRemovesTheLiveFile) {
  ScopedTempDir dir;
  pid_t pid = ::fork();
  if (pid == 0) {
    Result<TempFile> file = TempFile::Create(dir.path().string());
    if (!file.ok()) ::_exit(3);
    std::exit(0);  // no destructor of this frame runs
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace ccommit::testing
