#include "process/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>
#include <optional>

#include "base/base.h"

#if CCOMMIT_LINUX && defined(CCOMMIT_HAVE_PIDFD_OPEN)
#include <sys/syscall.h>
#define CCOMMIT_USE_PIDFD 1
#endif

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace ccommit {
namespace {

// The pipes that the SIGCHLD handler writes to, one slot a watch that
// relies on the signal: a handler reaches nothing but globals.
constexpr int kMaxPipeWatches = 8;
volatile sig_atomic_t wake_fds[kMaxPipeWatches] = {-1, -1, -1, -1, -1, -1, -1, -1};

void OnChildExit(int) {
  for (const volatile sig_atomic_t& fd : wake_fds) WakeUp(fd);
}

#ifdef CCOMMIT_USE_PIDFD
// A descriptor that polls readable once `pid` has exited; -1 (errno set)
// where the kernel or a sandbox refuses.
int OpenPidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
#endif

// The signals a child is to start with at their default, beyond what
// posix_spawn does itself: like exec, it gives the child every signal we
// catch at its default and every signal we ignore still ignored, as a shell
// would pass them on.  SIGCHLD alone is left open: an ignored one may stay
// ignored in the child, which then could not wait for a child of its own
// (git for its hooks).  The watch has set it to its default by now; this
// holds the child to that whatever the C library does.
sigset_t SignalsToDefault() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  return set;
}

// A posix_spawn object, made on construction and destroyed with it.
template <typename T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() : error_(Init(&object_)) {}
  ~SpawnObject() {
    if (error_ == 0) Destroy(&object_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  T* get() { return &object_; }
  int error() const { return error_; }

 private:
  T object_;
  int error_;
};

using FileActions =
    SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using Attributes = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// /dev/null in, `output` out, nothing else.
int SetUpStreams(FileActions& actions, int output) {
  if (actions.error() != 0) return actions.error();
  int error = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (error == 0) error = ::posix_spawn_file_actions_adddup2(actions.get(), output, STDOUT_FILENO);
  if (error == 0) error = ::posix_spawn_file_actions_adddup2(actions.get(), output, STDERR_FILENO);
#ifdef CCOMMIT_HAVE_ADDCLOSEFROM
  if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
#endif
  return error;
}

// The caller's mask, and SIGCHLD at its default.
int SetUpSignals(Attributes& attributes, const sigset_t& mask) {
  if (attributes.error() != 0) return attributes.error();
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef CCOMMIT_HAVE_POSIX_SPAWN_CLOEXEC_DEFAULT
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  const sigset_t to_default = SignalsToDefault();
  int error = ::posix_spawnattr_setflags(attributes.get(), flags);
  if (error == 0) error = ::posix_spawnattr_setsigmask(attributes.get(), &mask);
  if (error == 0) error = ::posix_spawnattr_setsigdefault(attributes.get(), &to_default);
  return error;
}

// Where no call closes a range: the open ones among the slots below the
// soft limit, found by poll (a closed slot reports POLLNVAL), many slots a
// call.
[[maybe_unused]] void CloseOpenDescriptorsFrom(int first) {
  struct rlimit limit {};
  rlim_t top = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) top = limit.rlim_cur;
  top = std::min<rlim_t>(top, INT_MAX);
  pollfd batch[1024];
  for (rlim_t start = static_cast<rlim_t>(first); start < top; start += std::size(batch)) {
    const auto count = static_cast<nfds_t>(std::min<rlim_t>(std::size(batch), top - start));
    for (nfds_t i = 0; i < count; ++i) batch[i] = {static_cast<int>(start + i), 0, 0};
    if (::poll(batch, count, 0) < 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      if ((batch[i].revents & POLLNVAL) == 0) ::close(batch[i].fd);
    }
  }
}

// posix_spawn holds every signal back while it runs, so a stack that
// overflows inside it ends the process with no handler run.  Reached here
// first, while a fault can still be caught, the depth it needs is there.
[[gnu::noinline]] void ReachStackDepth() {
  volatile char reach[4096];
  reach[0] = 0;
  reach[sizeof reach - 1] = 0;
}

}  // namespace

// SIGCHLD as the live watches need it, with what it was before: made by the
// first watch to prepare and destroyed with the last one that holds it.
class ChildSignal {
 public:
  // The one the live watches share, made by the first Hold; the last
  // Release destroys it.
  static ChildSignal& Hold();
  static void Release();

  // The kernel reaps the children of a process that ignores SIGCHLD before
  // anyone can read how they ended: an ignored SIGCHLD is set to its default.
  ChildSignal();
  // Puts the action and the mask back as they were.
  ~ChildSignal();
  ChildSignal(const ChildSignal&) = delete;
  ChildSignal& operator=(const ChildSignal&) = delete;

  // A watch learns of exits through the signal: OnChildExit catches it,
  // and an inherited block on it is lifted.
  void Catch();
  // The block was lifted: a child gets it back.
  bool unblocked() const { return unblocked_; }

 private:
  SavedDisposition action_;
  bool unblocked_ = false;
  sigset_t mask_before_unblock_;
};

namespace {

// Held in place, not allocated: a start must not fail for want of memory
// here.
std::optional<ChildSignal> shared_signal;
int holders = 0;

}  // namespace

ChildSignal& ChildSignal::Hold() {
  if (holders++ == 0) shared_signal.emplace();
  return *shared_signal;
}

void ChildSignal::Release() {
  if (--holders == 0) shared_signal.reset();
}

ChildSignal::ChildSignal() {
  struct sigaction current {};
  if (::sigaction(SIGCHLD, nullptr, &current) != 0 || current.sa_handler != SIG_IGN) return;
  action_.Replace(SIGCHLD, HandlerAction(SIG_DFL, 0, false));
}

ChildSignal::~ChildSignal() {
  action_.Restore();
  if (unblocked_) ::sigprocmask(SIG_SETMASK, &mask_before_unblock_, nullptr);
}

void ChildSignal::Catch() {
  const struct sigaction action = HandlerAction(OnChildExit, SA_NOCLDSTOP | SA_RESTART, false);
  if (action_.saved()) {
    ::sigaction(SIGCHLD, &action, nullptr);
  } else {
    action_.Replace(SIGCHLD, action);
  }
  // An inherited block would keep the news from us while something the
  // child started still holds the capture; the child gets the block back.
  if (unblocked_) return;
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGCHLD);
  ::sigprocmask(SIG_UNBLOCK, &only, &mask_before_unblock_);
  unblocked_ = sigismember(&mask_before_unblock_, SIGCHLD) == 1;
}

ExitWatch::~ExitWatch() {
  if (wake_slot_ >= 0) wake_fds[wake_slot_] = -1;
  if (signal_) ChildSignal::Release();
}

int ExitWatch::UseSignal() {
  auto free_slot = std::find(std::begin(wake_fds), std::end(wake_fds), -1);
  if (free_slot == std::end(wake_fds)) return EAGAIN;
  if (int error = pipe_.Open()) return error;
  wake_slot_ = static_cast<int>(free_slot - std::begin(wake_fds));
  *free_slot = pipe_.write_fd();
  signal_->Catch();
  return 0;
}

int ExitWatch::Prepare() {
  if (!signal_) signal_ = &ChildSignal::Hold();
#ifdef CCOMMIT_USE_PIDFD
  // A pidfd of our own holds the slot that the child's will take, so that
  // a full descriptor table refuses before the child starts, not after.
  if (int own = OpenPidfd(::getpid()); own >= 0) {
    reserve_ = Fd(own);
    return 0;
  }
#endif
  return UseSignal();
}

int ExitWatch::Arm([[maybe_unused]] pid_t pid) {
  if (!reserve_.valid()) return 0;
#ifdef CCOMMIT_USE_PIDFD
  reserve_.Close();
  if (int child = OpenPidfd(pid); child >= 0) {
    pidfd_ = Fd(child);
    return 0;
  }
#endif
  if (int error = UseSignal()) return error;
  // The child may have exited before the handler was there.
  WakeUp(pipe_.write_fd());
  return 0;
}

int ExitWatch::fd() const {
  return pidfd_.valid() ? pidfd_.get() : pipe_.read_fd();
}

void ExitWatch::Acknowledge() {
  pipe_.Drain();
}

sigset_t ExitWatch::MaskForChild() const {
  sigset_t mask;
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  if (signal_ && signal_->unblocked()) sigaddset(&mask, SIGCHLD);
  return mask;
}

Result<pid_t> Spawn(const std::string& path, char* const* argv, int output, const sigset_t& mask, ChildSlot* slot) {
  FileActions actions;
  Attributes attributes;
  int error = SetUpStreams(actions, output);
  if (error == 0) error = SetUpSignals(attributes, mask);
  pid_t pid = -1;
  if (error == 0) {
    ReachStackDepth();
    BlockedSignals block;
    error = ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv, environ);
    if (error == 0 && slot) *slot = pid;
  }
  if (error != 0) return SystemFailure("fork/exec", path, error);
  return pid;
}

void CloseStrayDescriptors() {
#if defined(CCOMMIT_HAVE_ADDCLOSEFROM) || defined(CCOMMIT_HAVE_POSIX_SPAWN_CLOEXEC_DEFAULT)
  // Each child's start closes them.
#elif defined(CCOMMIT_HAVE_CLOSE_RANGE)
  if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) CloseOpenDescriptorsFrom(STDERR_FILENO + 1);
#elif defined(CCOMMIT_HAVE_CLOSEFROM)
  ::closefrom(STDERR_FILENO + 1);
#else
  CloseOpenDescriptorsFrom(STDERR_FILENO + 1);
#endif
}

}  // namespace ccommit
