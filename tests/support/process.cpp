/*
 * Starts a program as a test's child with a chosen standard input, environment, descriptors,
 * signal state and limits, then collects its status and captured output. Process forks the program
 * first; with input_steps its standard input is a pipe written by a second forked feeder, started
 * afterwards so it knows whose reads to watch. Standard output and error go to unlinked temporary
 * files that Wait rewinds and reads once the child is reaped, unless standard output is a pipe the
 * test reads itself. The destructor waits with no time left, which kills a still-running child,
 * then kills the feeder and closes every descriptor. The other helpers poll for files, sleep
 * states or text, and handle temporary directories and files.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include "base/base.h"

#if CCOMMIT_LINUX
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#if defined(__x86_64__)
#define CCOMMIT_TEST_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define CCOMMIT_TEST_AUDIT_ARCH AUDIT_ARCH_AARCH64
#elif defined(__i386__)
#define CCOMMIT_TEST_AUDIT_ARCH AUDIT_ARCH_I386
#elif defined(__s390x__)
#define CCOMMIT_TEST_AUDIT_ARCH AUDIT_ARCH_S390X
#endif
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ccommit::testing {
namespace {

// Later entries override earlier ones, and nullopt erases a name. For example, PATH=/bin with spec
// env {PATH: "/usr/bin", HOME: nullopt} gives PATH=/usr/bin and no HOME. The result is sorted by
// name because std::map orders it.
std::vector<std::string> MergedEnvironment(const ProcessSpec& spec) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::size_t eq = entry.find('=');
    // The split is at the first '=', so "A=b=c" becomes name A and value "b=c". Entries with no
    // '=' are dropped.
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : spec.env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> merged;
  for (const auto& [name, value] : vars) merged.push_back(name + "=" + value);
  return merged;
}

// In the forked child, before exec: a signal sent by kill, tkill or tgkill to
// anyone but this process (whose pid exec keeps) kills the sender instead.
bool ConfineKillToSelf() {
#ifdef CCOMMIT_TEST_AUDIT_ARCH
  // Run in the forked child, so this is the child's pid, which execve keeps.
  const auto self = static_cast<__u32>(::getpid());
  // The low half of the first argument: pid_t is 32 bits wide.
  constexpr __u32 kTarget = offsetof(seccomp_data, args[0]) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
  // Walk: for another architecture, allow. Otherwise kill jumps 2 and tkill jumps 1 to the target
  // load, and tgkill falls through to it; any other call jumps 3 to the final allow. A target
  // equal to self skips the kill and is allowed; any other target ends the process.
  sock_filter code[] = {
      // Calls of another architecture (a 64-bit git under a 32-bit ccommit)
      // have other numbers, and are not the ones watched.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, CCOMMIT_TEST_AUDIT_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_kill, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_tkill, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_tgkill, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kTarget),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, self, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  // PR_SET_NO_NEW_PRIVS must be set before an unprivileged process may install a filter. The
  // filter stays for the rest of the process's life, across exec.
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  // Where no audit architecture is known, kill_only_self makes the child exit 125.
  return false;
#endif
}

}  // namespace

std::string KillConfinementMissing() {
  // Tried in a child of its own: a filter cannot be taken off again.
  pid_t pid = ::fork();
  // The child exits 0 only if both prctl calls succeeded.
  if (pid == 0) ::_exit(ConfineKillToSelf() ? 0 : 1);
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A failed fork or a failing child both report "seccomp"; an empty string means the confinement
  // can be installed.
  return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "seccomp";
}

// Stops at end of file or at any error other than EINTR, returning what was read so far.
std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return text;
    }
  }
}

bool ProcessResult::exited() const {
  return WIFEXITED(status);
}
int ProcessResult::exit_code() const {
  // For example, a child killed by SIGKILL gives -1 here and 9 from term_signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
int ProcessResult::term_signal() const {
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Unlinked at once, so the file vanishes with its last descriptor. Children given this descriptor
// share its open file and offset, which is why the offset is rewound before and after use.
int FileWithContent(const std::string& content) {
  char name[] = "/tmp/ccommit-test-XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(name);
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) throw std::runtime_error("write failed");
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

namespace {

void SetLimit(int resource, long value) {
  // A negative value leaves the limit as inherited. Otherwise the soft and hard limits are both
  // set to it, and a setrlimit failure is ignored.
  if (value < 0) return;
  struct rlimit limit {
    static_cast<rlim_t>(value), static_cast<rlim_t>(value)
  };
  ::setrlimit(resource, &limit);
}

// Waits, up to a few seconds, until `reader` has taken everything from the
// pipe read at `read_end` and sleeps: waiting for more, as nothing else it
// does then sleeps.
void WaitUntilWanted(pid_t reader, int read_end) {
  // At most 10000 checks about 1 ms apart, roughly ten seconds. On time-out it returns anyway, and
  // the next piece is written.
  for (int i = 0; i < 10000; ++i) {
    int held = 0;
    if (::ioctl(read_end, FIONREAD, &held) == 0 && held == 0 && Asleep(reader)) return;
    ::usleep(1000);
  }
}

// A child that writes `steps` into `fd` with a pause before each but the
// first: `delay_ms`, or until `reader` wants more when `when_wanted`.
pid_t StartFeeder(const ProcessSpec& spec, pid_t reader, int fd, int other_end) {
  const std::vector<std::string>& steps = spec.input_steps;
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Holding none of the test's other descriptors, such as the read end of
  // an output pipe that the test closes on purpose.
  for (int other = 3; other < 1024; ++other) {
    // The read end is kept only when step_when_wanted needs it for FIONREAD.
    if (other != fd && (other != other_end || !spec.step_when_wanted)) ::close(other);
  }
  (void)::signal(SIGPIPE, SIG_IGN);
  // With SIGPIPE ignored, a write after the program closes its input fails with an error, and the
  // feeder exits 1 instead of dying by signal.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i != 0 && spec.step_when_wanted) WaitUntilWanted(reader, other_end);
    // Milliseconds to microseconds: the default of 300 sleeps 300000 us.
    if (i != 0 && !spec.step_when_wanted) ::usleep(static_cast<useconds_t>(spec.step_delay_ms) * 1000);
    std::size_t done = 0;
    while (done < steps[i].size()) {
      ssize_t n = ::write(fd, steps[i].data() + done, steps[i].size() - done);
      // A failed write ends the feeder, and the remaining pieces are dropped.
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
  }
  ::_exit(0);
}

}  // namespace

Process::Process(const ProcessSpec& spec) {
  int feed = -1;  // the input pipe's write end, for the feeder
  if (spec.input_steps.empty()) {
    in_ = FileWithContent(spec.input);
  } else {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    feed = fds[1];
    in_ = fds[0];
  }
  out_ = FileWithContent("");
  err_ = FileWithContent("");
  int pipe_fds[2] = {-1, -1};
  if (spec.stdout_pipe && ::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  // Built before fork, so the child only reads pointers into env and args, which live until
  // execve.
  std::vector<std::string> env = MergedEnvironment(spec);
  std::vector<char*> envp, argv;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = spec.argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in_, 0);
    ::dup2(spec.stdout_pipe ? pipe_fds[1] : out_, 1);
    ::dup2(err_, 2);
    // pipe_fds stay -1 when no pipe was asked for, and the fd > 2 test skips them.
    for (int fd : {in_, out_, err_, pipe_fds[0], pipe_fds[1]}) {
      if (fd > 2) ::close(fd);
    }
    // Nothing of the test's own reaches the child, so that it starts with
    // just what a shell would give it.
    for (int fd = 3; fd < 1024; ++fd) {
      if (std::find(spec.keep_fds.begin(), spec.keep_fds.end(), fd) == spec.keep_fds.end()) ::close(fd);
    }
    // Clears close-on-exec so that the kept descriptors survive execve.
    for (int fd : spec.keep_fds) ::fcntl(fd, F_SETFD, 0);
    // Held until exec, which keeps them: the program starts with them taken.
    for (int i = 0; i < spec.occupied_fds; ++i) (void)::open("/dev/null", O_RDONLY);
    // Done after the /dev/null opens, so a closed 0, 1 or 2 is not refilled by them.
    for (int fd : spec.closed_fds) ::close(fd);
    for (int sig : spec.ignored_signals) (void)::signal(sig, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : spec.blocked_signals) sigaddset(&blocked, sig);
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    // No core files from the fake gits that crash on purpose.
    struct rlimit no_core {
      0, 0
    };
    ::setrlimit(RLIMIT_CORE, &no_core);
    SetLimit(RLIMIT_FSIZE, spec.file_size_limit);
    SetLimit(RLIMIT_AS, spec.address_space_limit);
    SetLimit(RLIMIT_NOFILE, spec.open_files_limit);
    if (spec.umask >= 0) ::umask(static_cast<mode_t>(spec.umask));
    // Exit codes 126 (chdir failed), 125 (confinement unavailable) and 127 (exec failed) tell the
    // test which setup step failed.
    if (!spec.cwd.empty() && ::chdir(spec.cwd.c_str()) != 0) ::_exit(126);
    // Installed last, just before execve, so it confines only the program.
    if (spec.kill_only_self && !ConfineKillToSelf()) ::_exit(125);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (spec.stdout_pipe) {
    ::close(pipe_fds[1]);
    stdout_read_ = pipe_fds[0];
  }
  // Started after the program, so that it knows whose reading to wait for.
  if (feed >= 0) {
    // in_ is the pipe's read end, which the feeder queries with FIONREAD.
    feeder_ = StartFeeder(spec, pid_, feed, in_);
    ::close(feed);
  }
}

Process::~Process() {
  // A zero-second Wait kills a child that is still running and reaps it.
  if (pid_ > 0) Wait(0);
  if (feeder_ > 0) {
    ::kill(feeder_, SIGKILL);
    while (::waitpid(feeder_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  for (int fd : {in_, out_, err_, stdout_read_}) {
    if (fd >= 0) ::close(fd);
  }
}

void Process::CloseStdoutRead() {
  if (stdout_read_ >= 0) ::close(stdout_read_);
  stdout_read_ = -1;
}

// Polls with WNOHANG every 2 ms until the child is reaped, waitpid fails, or the deadline passes.
ProcessResult Process::Wait(int seconds) {
  ProcessResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    pid_t got = ::waitpid(pid_, &result.status, WNOHANG);
    if (got == pid_) break;
    if (got < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &result.status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    ::usleep(2000);
  }
  // Marks the child collected so that the destructor does not wait for it again.
  pid_ = -1;
  ::lseek(out_, 0, SEEK_SET);
  result.out = ReadToEnd(out_);
  ::lseek(err_, 0, SEEK_SET);
  result.err = ReadToEnd(err_);
  return result;
}

ProcessResult RunProcess(const ProcessSpec& spec) {
  // The temporary's destructor then finds pid_ at -1 and only stops the feeder and closes
  // descriptors.
  return Process(spec).Wait();
}

std::map<std::string, std::optional<std::string>> IsolatedGitEnv() {
  return {{"GIT_CONFIG_NOSYSTEM", "1"},
          {"GIT_CONFIG_GLOBAL", "/dev/null"},
          {"GIT_AUTHOR_NAME", "Test Author"},
          {"GIT_AUTHOR_EMAIL", "author@example.com"},
          {"GIT_COMMITTER_NAME", "Test Committer"},
          {"GIT_COMMITTER_EMAIL", "committer@example.com"}};
}

bool WaitForFile(const std::filesystem::path& path) {
  // Up to 5000 checks 2 ms apart, about ten seconds.
  for (int i = 0; i < 5000; ++i) {
    if (std::filesystem::exists(path)) return true;
    ::usleep(2000);
  }
  return false;
}

bool WaitUntilAsleep(pid_t pid, std::chrono::seconds within) {
  // A zero `within` never enters the loop and returns false.
  for (auto deadline = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < deadline;) {
    if (Asleep(pid)) return true;
    ::usleep(5000);
  }
  return false;
}

bool ReadUntil(int fd, const std::string& text, std::string& seen) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Text already in `seen` returns true without reading anything.
  while (seen.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd p{fd, POLLIN, 0};
    // Waits in 50 ms slices, so the ten-second deadline is checked often. A poll error also just
    // retries.
    if (::poll(&p, 1, 50) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) return false;
    if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

std::string LastLine(std::string out) {
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // When no '\n' is left, rfind's npos + 1 wraps to 0 and the whole string is kept. For example,
  // "a\nb\n\n" is trimmed to "a\nb" and gives "b".
  return out.substr(out.rfind('\n') + 1);
}

std::string CcommitBinary() {
  return CCOMMIT_BINARY;
}

std::string NonblockingExec() {
  return CCOMMIT_NONBLOCKING_EXEC;
}

ScopedTempDir::ScopedTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ccommit-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX inside pattern's own buffer and creates the directory.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  // Errors are swallowed so that the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content, bool executable) {
  {
    // Closed at the end of this scope, so the content is flushed before the mode changes.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
  }
  if (executable) {
    // Replaces the mode with owner rwx and group r-x, 0750.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
  }
}

std::vector<std::string> ListDir(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Sorted so that results do not depend on the filesystem's directory order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace ccommit::testing
