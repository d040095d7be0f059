// Every prompt is on the terminal before ccommit waits for its answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/fake_git.h"
#include "support/process.h"

namespace ccommit::testing {
namespace {

// ccommit on the slave side of a fresh pseudo-terminal, as its session leader.
class Terminal {
 public:
  Terminal(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    std::string slave = ::ptsname(master_);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      int fd = ::open(slave.c_str(), O_RDWR);
      if (fd < 0) ::_exit(126);
      struct termios mode {};
      ::tcgetattr(fd, &mode);
      mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);  // the screen shows only what ccommit wrote
      ::tcsetattr(fd, TCSANOW, &mode);
      for (int std_fd = 0; std_fd <= 2; ++std_fd) ::dup2(fd, std_fd);
      if (fd > 2) ::close(fd);
      ::close(master_);
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (master_ >= 0) ::close(master_);
  }

  bool ok() const { return master_ >= 0 && pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads until `text` has appeared on the screen, or a few seconds pass.
  bool WaitFor(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (screen_.find(text, seen_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return screen_.find(text, seen_) != std::string::npos;
      screen_.append(buffer, static_cast<std::size_t>(n));
    }
    seen_ = screen_.find(text, seen_) + text.size();
    return true;
  }

  void Type(const std::string& line) { ASSERT_EQ(::write(master_, line.data(), line.size()), static_cast<ssize_t>(line.size())); }

  int Wait() {
    int status = 0;
    if (pid_ > 0) {
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    return status;
  }

  const std::string& screen() const { return screen_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  std::size_t seen_ = 0;
};

TEST(TerminalTest, EachPromptIsShownBeforeTheAnswerIsRead) {
  FakeGitRun run;
  run.output = "[main 1234567] feat(ui): add menu";
  std::map<std::string, std::string> env = {{"PATH", *run.spec.env["PATH"]},
                                            {"TMPDIR", *run.spec.env["TMPDIR"]},
                                            {"FAKE_GIT_LOG", *run.spec.env["FAKE_GIT_LOG"]},
                                            {"FAKE_GIT_OUTPUT", run.output}};
  Terminal term({CcommitBinary()}, env);
  ASSERT_TRUE(term.ok());
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"[8] chore:\t构建变动\r\n选择或输入一个提交类型(必填): ", "1\n"},
      {"说明本次提交的影响范围(必填): ", "ui\n"},
      {"对本次提交进行简短描述(必填): ", "add menu\n"},
      {"对本次提交进行完整描述(选填): ", "\n"},
      {"如果当前代码版本与上一版本不兼容, 对变动、变动的理由及迁移的方法进行描述(选填): ", "\n"},
      {"如果本次提交针对某个issue, 列出关闭的issues(选填): ", "\n"},
  };
  for (const auto& [prompt, answer] : steps) {
    ASSERT_TRUE(term.WaitFor(prompt)) << "no prompt " << prompt << " on screen:\n" << term.screen();
    term.Type(answer);
  }
  EXPECT_TRUE(term.WaitFor("[main 1234567] feat(ui): add menu\r\n")) << term.screen();
  int status = term.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(run.message(), "feat(ui): add menu\n\n");
}

}  // namespace
}  // namespace ccommit::testing
