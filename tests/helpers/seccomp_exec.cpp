// seccomp_exec pidfd|clone ENOSYS|EPERM PROGRAM ARG...: runs the program
// under a seccomp filter that answers one way of learning about or starting
// a child with that error, as container and CI sandboxes do:
//   pidfd  pidfd_open
//   clone  clone asking for a pidfd (CLONE_PIDFD); clone3 is answered with
//          ENOSYS, as such sandboxes do, since the C library falls back
//          to clone only then
// Everything else is allowed.  Exits 125 if the filter cannot be installed.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>

// Where clone's flags are its first argument; elsewhere (s390x puts the
// stack first) no filter is offered.
#if defined(__x86_64__)
#define AUDIT_ARCH_HERE AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define AUDIT_ARCH_HERE AUDIT_ARCH_I386
#elif defined(__aarch64__)
#define AUDIT_ARCH_HERE AUDIT_ARCH_AARCH64
#endif

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif
#ifndef __NR_pidfd_open
#define __NR_pidfd_open 434
#endif
#ifndef __NR_clone3
#define __NR_clone3 435
#endif

#ifdef AUDIT_ARCH_HERE
namespace {

bool Install(sock_filter* code, std::size_t length) {
  sock_fprog program{static_cast<unsigned short>(length), code};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool RefusePidfd(__u32 error) {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_HERE, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  return Install(code, std::size(code));
}

// The low half of clone's flags holds CLONE_PIDFD.
bool RefuseClone(__u32 error) {
  constexpr __u32 kFlags = offsetof(seccomp_data, args[0]) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_HERE, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlags),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_PIDFD, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  return Install(code, std::size(code));
}

}  // namespace
#endif

int main(int argc, char** argv) {
  if (argc < 4) return 125;
#ifdef AUDIT_ARCH_HERE
  const __u32 error = std::strcmp(argv[2], "EPERM") == 0 ? EPERM : ENOSYS;
  const bool installed = std::strcmp(argv[1], "pidfd") == 0 ? RefusePidfd(error) : RefuseClone(error);
#else
  const bool installed = false;
#endif
  if (!installed) return 125;
  ::execv(argv[3], argv + 3);
  return 127;
}
