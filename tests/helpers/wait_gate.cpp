// wait_gate GO_FILE PROGRAM ARG...: runs the program with its first wait for
// a child that must not block (WNOHANG) held at the door.  While it is held,
// GO_FILE is created, the child's cue to write its last words and exit;
// once that child has exited, the wait goes on and finds it gone.  So the
// program learns of the exit only after a read that came before the child's
// last write, as a program that loses the processor between the two would
// on a busy machine, every time instead of now and then.
//
// The wait is held through a seccomp filter that hands wait4 and waitid with
// WNOHANG to a supervisor, which lets each one go on unless it is that first
// one.  The supervisor runs in a process of its own that is not the
// program's child, so that the program has no child it did not start, and
// lives until everyone under the filter has gone.  Exits 125 if the filter
// cannot be installed.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>

#if defined(__x86_64__)
#define AUDIT_ARCH_HERE AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define AUDIT_ARCH_HERE AUDIT_ARCH_I386
#elif defined(__aarch64__)
#define AUDIT_ARCH_HERE AUDIT_ARCH_AARCH64
#endif

#ifndef __NR_pidfd_open
#define __NR_pidfd_open 434
#endif

#if defined(AUDIT_ARCH_HERE) && defined(SECCOMP_FILTER_FLAG_NEW_LISTENER) && defined(SECCOMP_USER_NOTIF_FLAG_CONTINUE)
#define CCOMMIT_GATE 1
#endif

#ifdef CCOMMIT_GATE
namespace {

// The low half of a system call's argument: the options are an int.
constexpr __u32 LowHalf(int argument) {
  return static_cast<__u32>(offsetof(seccomp_data, args[0]) + 8 * argument +
                            (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0));
}

// The C library's waitpid where the system has a call of that name (i386),
// else a number no call has.
#ifdef __NR_waitpid
constexpr __u32 kWaitpid = __NR_waitpid;
#else
constexpr __u32 kWaitpid = ~__u32{0};
#endif

// Returns the listener, or -1.
int InstallFilter() {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_HERE, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_wait4, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kWaitpid, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, LowHalf(2)),
      BPF_JUMP(BPF_JMP | BPF_JA, 2, 0, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_waitid, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, LowHalf(3)),
      // Both loads arrive here with the options.
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, WNOHANG, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

bool SendFd(int socket, int fd) {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = space;
  message.msg_controllen = sizeof space;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  return ::sendmsg(socket, &message, 0) == 1;
}

int ReceiveFd(int socket) {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = space;
  message.msg_controllen = sizeof space;
  if (::recvmsg(socket, &message, 0) != 1) return -1;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (!header || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

void GoOn(int listener, __u64 id) {
  seccomp_notif_resp response{};
  response.id = id;
  response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  // A caller that was interrupted or killed meanwhile has no wait left to go on.
  ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

// The child a wait names, or 0 when it names a group or any child.
pid_t WaitedFor(const seccomp_data& call) {
  const auto pid = static_cast<pid_t>(call.args[call.nr == __NR_waitid ? 1 : 0]);
  if (call.nr == __NR_waitid && call.args[0] != P_PID) return 0;
  return pid > 0 ? pid : 0;
}

void Cue(const char* go_file) {
  const int fd = ::open(go_file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

// Serves the filter until nobody is left under it, or nothing has happened
// for a minute.
void Supervise(int listener, pid_t program, const char* go_file) {
  bool gate_used = false;
  __u64 held = 0;
  int child = -1;  // a pidfd on the held wait's child
  for (;;) {
    pollfd watched[2] = {{listener, POLLIN, 0}, {child, POLLIN, 0}};
    const int ready = ::poll(watched, child >= 0 ? 2 : 1, 60000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if (child >= 0 && (watched[1].revents & (POLLIN | POLLHUP)) != 0) {
      GoOn(listener, held);
      ::close(child);
      child = -1;
    }
    if ((watched[0].revents & POLLIN) != 0) {
      seccomp_notif call{};
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) continue;
      if (gate_used || static_cast<pid_t>(call.pid) != program) {
        GoOn(listener, call.id);
        continue;
      }
      gate_used = true;
      Cue(go_file);
      const pid_t waited = WaitedFor(call.data);
      child = waited > 0 ? static_cast<int>(::syscall(__NR_pidfd_open, waited, 0)) : -1;
      if (child < 0) {
        GoOn(listener, call.id);
      } else {
        held = call.id;
      }
    } else if ((watched[0].revents & (POLLHUP | POLLERR)) != 0) {
      break;
    }
  }
  Cue(go_file);
}

// In a grandchild, so that the program is not its parent.
void StartSupervisor(int socket, pid_t program, const char* go_file) {
  const pid_t first = ::fork();
  if (first != 0) {
    int status = 0;
    while (first > 0 && ::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    return;
  }
  if (::fork() != 0) ::_exit(0);
  // Holds none of the program's streams open.
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
  const int listener = ReceiveFd(socket);
  if (listener < 0) ::_exit(1);
  const char ready = 1;
  if (::write(socket, &ready, 1) != 1) ::_exit(1);
  ::close(socket);
  Supervise(listener, program, go_file);
  ::_exit(0);
}

}  // namespace
#endif

int main(int argc, char** argv) {
  if (argc < 3) return 125;
#ifdef CCOMMIT_GATE
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 125;
  StartSupervisor(pair[1], ::getpid(), argv[1]);
  ::close(pair[1]);
  const int listener = InstallFilter();
  if (listener < 0 || !SendFd(pair[0], listener)) return 125;
  ::close(listener);
  char ready = 0;
  // Until the supervisor holds the listener, a held call would find no one.
  if (::read(pair[0], &ready, 1) != 1) return 125;
  ::close(pair[0]);
  ::execv(argv[2], argv + 2);
  return 127;
#else
  (void)argv;
  return 125;
#endif
}
