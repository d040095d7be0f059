#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "process/process.h"
#include "process/spawn.h"

namespace ccommit {

struct Running::State {
  pid_t pid = -1;
  ChildSlot* slot = nullptr;
  Fd capture;  // the read end, non-blocking
  ExitWatch watch;
  Capture output;
  int fds[2] = {-1, -1};
  std::size_t fd_count = 0;
  bool reaped = false;
  int status = 0;
  int wait_error = 0;

  void Reaped(int error) {
    reaped = true;
    wait_error = error;
    // Its pid is no longer ours to signal.
    if (slot) *slot = 0;
  }
  void ListFds();
  void ReadAvailable(std::size_t limit);
};

// What a poll loop watches: the capture until its end, the watch until the
// child is reaped.
void Running::State::ListFds() {
  fd_count = 0;
  if (capture.valid()) fds[fd_count++] = capture.get();
  if (!reaped && watch.fd() >= 0) fds[fd_count++] = watch.fd();
}

// Appends what is in the capture now, up to `limit` bytes, so that a child
// that floods the capture cannot hold the caller here.  The capture is
// closed at its end or on an error.
void Running::State::ReadAvailable(std::size_t limit) {
  for (std::size_t taken = 0; capture.valid() && taken < limit;) {
    const std::span<char> space = output.Space();
    const ssize_t n = ::read(capture.get(), space.data(), space.size());
    if (n > 0) {
      output.Filled(static_cast<std::size_t>(n));
      taken += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      capture.Close();
    }
  }
}

Running::Running(std::unique_ptr<State> state) : state_(std::move(state)) {
  state_->ListFds();
}

Running::Running(Running&&) noexcept = default;

Running::~Running() {
  if (!state_ || state_->reaped || state_->pid <= 0) return;
  ::kill(state_->pid, SIGKILL);
  int status;
  WaitForPid(state_->pid, &status, 0);
  state_->Reaped(0);
}

Result<Running> Running::Start(const std::string& path, const std::vector<std::string>& argv, ChildSlot* slot) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  auto state = std::make_unique<State>();
  Fd capture_write;
  if (!MakeCloseOnExecPipe(state->capture, capture_write)) return SystemFailure("fork/exec", path, errno);
  if (int error = state->watch.Prepare()) return SystemFailure("fork/exec", path, error);
  Result<pid_t> started = Spawn(path, args.data(), capture_write.get(), state->watch.MaskForChild(), slot);
  if (!started.ok()) return std::move(started.failure());
  state->pid = started.value();
  state->slot = slot;
  capture_write.Close();
  // The write end stays blocking: it is the child's standard output.
  SetNonBlocking(state->capture.get());
  if (int error = state->watch.Arm(state->pid)) {
    Running doomed(std::move(state));
    return SystemFailure("fork/exec", path, error);
  }
  return Running(std::move(state));
}

std::span<const int> Running::fds() const {
  return {state_->fds, state_->fd_count};
}

bool Running::Step() {
  State& s = *state_;
  if (s.reaped) return true;
  constexpr std::size_t kStepLimit = std::size_t{1} << 20;
  s.ReadAvailable(kStepLimit);
  s.watch.Acknowledge();
  const pid_t got = WaitForPid(s.pid, &s.status, WNOHANG);
  if (got == 0) {
    s.ListFds();
    return false;
  }
  s.Reaped(got == s.pid ? 0 : errno);
  // The child is gone; whatever still holds the capture open is not it, so
  // only what is there now is taken, and a runaway writer it left behind
  // cannot keep us.
  constexpr std::size_t kAfterExitLimit = std::size_t{16} << 20;
  if (s.wait_error == 0) s.ReadAvailable(kAfterExitLimit);
  s.capture.Close();
  s.ListFds();
  return true;
}

void Running::WaitToEnd() {
  State& s = *state_;
  if (s.reaped) return;
  const pid_t got = WaitForPid(s.pid, &s.status, 0);
  s.Reaped(got == s.pid ? 0 : errno);
}

const Capture& Running::output() const {
  return state_->output;
}

Capture& Running::output() {
  return state_->output;
}

int Running::status() const {
  return state_->status;
}

int Running::wait_error() const {
  return state_->wait_error;
}

namespace {

bool WaitForAny(std::span<const int> fds) {
  pollfd watched[2];
  for (std::size_t i = 0; i < fds.size(); ++i) watched[i] = {fds[i], POLLIN, 0};
  for (;;) {
    if (::poll(watched, static_cast<nfds_t>(fds.size()), -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

Result<ChildExit> RunCaptured(const std::string& path, const std::vector<std::string>& argv, ChildSlot* slot) {
  Result<Running> started = Running::Start(path, argv, slot);
  if (!started.ok()) return std::move(started.failure());
  Running& child = started.value();
  for (;;) {
    if (!WaitForAny(child.fds())) {
      child.WaitToEnd();
      break;
    }
    if (child.Step()) break;
  }
  if (int error = child.wait_error()) return Failure{std::string("wait: ") + std::strerror(error)};
  return ChildExit{child.status(), std::move(child.output())};
}

}  // namespace ccommit
