// Run by a fake git to report what the real git would inherit from ccommit:
// its standard input, open descriptors, signal dispositions and mask, and
// whether it is in the terminal's foreground.  Writes to $FAKE_GIT_LOG/probe.
// Run from a fake git script, it sees what the shell passes on; put in git's
// place, it sees exactly what ccommit gave git.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* StdinKind() {
  struct stat in {
  }, null{};
  if (::fstat(0, &in) != 0) return "closed";
  if (::stat("/dev/null", &null) != 0) return "unknown";
  return S_ISCHR(in.st_mode) && in.st_rdev == null.st_rdev ? "devnull" : "other";
}

const char* Disposition(int sig) {
  struct sigaction action {};
  ::sigaction(sig, nullptr, &action);
  if (action.sa_handler == SIG_IGN) return "ignored";
  if (action.sa_handler == SIG_DFL) return "default";
  return "handled";
}

const char* Foreground() {
  int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY);
  if (tty < 0) return "notty";
  bool fg = ::tcgetpgrp(tty) == ::getpgrp();
  ::close(tty);
  return fg ? "yes" : "no";
}

}  // namespace

int main() {
  std::string report = "stdin: ";
  report.append(StdinKind()).append("\nfds:");
  for (int fd = 3; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) report.append(" ").append(std::to_string(fd));
  }
  report += "\n";
  const std::pair<int, const char*> signals[] = {{SIGINT, "INT"},   {SIGQUIT, "QUIT"}, {SIGTERM, "TERM"},
                                                 {SIGHUP, "HUP"},   {SIGPIPE, "PIPE"}, {SIGCHLD, "CHLD"},
                                                 {SIGXFSZ, "XFSZ"}, {SIGALRM, "ALRM"}};
  for (const auto& [sig, name] : signals) {
    report.append(name).append(": ").append(Disposition(sig)).append("\n");
  }
  sigset_t mask;
  sigemptyset(&mask);
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  bool blocked = false;
  for (const auto& [sig, name] : signals) blocked = blocked || sigismember(&mask, sig);
  report += std::string("mask: ") + (blocked ? "blocked" : "clear") + "\n";
  report += std::string("foreground: ") + Foreground() + "\n";

  const char* log = std::getenv("FAKE_GIT_LOG");
  const std::string dir = log ? log : ".";
  // Run as git itself, it also leaves the marker that the fake gits leave.
  for (const auto& [name, text] : {std::pair{"/probe", report}, std::pair{"/started", std::to_string(::getpid())}}) {
    if (FILE* out = std::fopen((dir + name).c_str(), "w")) {
      const bool written = std::fputs(text.c_str(), out) >= 0;
      if (std::fclose(out) != 0 || !written) return 1;
    }
  }
  return 0;
}
