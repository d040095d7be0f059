// Linux: the child shares our memory and we wait, suspended, until it has
// called exec or exited (CLONE_VM | CLONE_VFORK), so starting git copies no
// page tables and costs no copy-on-write faults afterwards.  Its exec error
// comes back through memory, and its exit through a pidfd.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "commit/signals.h"
#include "commit/spawn.h"

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif

namespace ccommit {
namespace {

struct CloneRequest {
  const char* path;
  char* const* argv;
  int output;
  const sigset_t* mask;
  bool child_signal_ignored;
  int error;  // the one thing the child writes outside its own stack
};

// The child's stack, used only while we are suspended and only by one child
// at a time.  Pages it never touches cost nothing.
alignas(64) char child_stack[128 * 1024];

int CloneChild(void* data) {
  auto* request = static_cast<CloneRequest*>(data);
  request->error =
      ExecInChild(request->path, request->argv, request->output, -1, *request->mask, request->child_signal_ignored);
  ::_exit(127);
}

// Kernels before 5.2 know no CLONE_PIDFD; learnt once, then not asked again.
bool pidfd_unsupported = false;

pid_t WaitFor(pid_t pid) {
  int status;
  for (;;) {
    pid_t got = ::waitpid(pid, &status, 0);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

Result<pid_t> StartChild(const std::string& path, char* const* argv, int output, ChildExitWatch& watch) {
  for (;;) {
    const bool with_pidfd = !pidfd_unsupported;
    if (with_pidfd) {
      watch.PrepareForPidfd();
    } else if (int error = watch.WatchWithSignal()) {
      return SystemFailure("fork/exec", path, error);
    }
    int pidfd = -1;
    pid_t pid;
    int clone_error;
    CloneRequest request{path.c_str(), argv, output, nullptr, watch.child_signal_ignored(), 0};
    {
      // No handler may run in the child before it has reset them, and none
      // here may see a started child unrecorded.
      SignalBlock block(SignalBlock::kAll);
      request.mask = &watch.MaskForChild(block.previous());
      const int flags = CLONE_VM | CLONE_VFORK | SIGCHLD | (with_pidfd ? CLONE_PIDFD : 0);
      pid = ::clone(CloneChild, child_stack + sizeof child_stack, flags, &request, &pidfd);
      clone_error = errno;
      if (pid > 0) SetRunningChild(pid);
    }
    if (pid < 0 && with_pidfd && clone_error == EINVAL) {
      pidfd_unsupported = true;
      continue;
    }
    if (pid < 0) return SystemFailure("fork/exec", path, clone_error);
    if (with_pidfd) watch.WatchPidfd(pidfd);
    if (request.error != 0) {
      // The child has already exited, never having been git.
      WaitFor(pid);
      SetRunningChild(0);
      return SystemFailure("fork/exec", path, request.error);
    }
    return pid;
  }
}

}  // namespace ccommit
