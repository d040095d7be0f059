// Where no vfork-style clone is at hand: fork(2), and a close-on-exec pipe
// through which the child reports an exec that failed.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "commit/signals.h"
#include "commit/spawn.h"

namespace ccommit {

Result<pid_t> StartChild(const std::string& path, char* const* argv, int output, ChildExitWatch& watch) {
  if (int error = watch.WatchWithSignal()) return SystemFailure("fork/exec", path, error);
  Fd report_read, report_write;
  if (!MakeCloseOnExecPipe(report_read, report_write)) return SystemFailure("fork/exec", path, errno);
  pid_t pid;
  {
    // Held back so that a handler never sees a started child unrecorded,
    // and so that the child installs git's dispositions before any arrives.
    SignalBlock block(SignalBlock::kAll);
    pid = ::fork();
    if (pid == 0) {
      int error = ExecInChild(path.c_str(), argv, output, report_write.get(), watch.MaskForChild(block.previous()),
                              watch.child_signal_ignored());
      (void)::write(report_write.get(), &error, sizeof error);
      ::_exit(127);
    }
    if (pid < 0) return SystemFailure("fork/exec", path, errno);
    SetRunningChild(pid);
  }
  report_write.Close();
  int exec_error = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof exec_error) {
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    SetRunningChild(0);
    return SystemFailure("fork/exec", path, exec_error);
  }
  return pid;
}

}  // namespace ccommit
