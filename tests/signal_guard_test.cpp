// A SignalGuard lives for one git run inside a longer-lived caller: once it
// goes, every signal must be handled exactly as the caller had set it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "commit/signals.h"

namespace ccommit {
namespace {

void OwnHandler(int) {}
void OwnInfoHandler(int, siginfo_t*, void*) {}

// One line per signal that sigaction can tell about: handler, flags, mask.
std::string Dispositions() {
  std::string text;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action {};
    if (::sigaction(sig, nullptr, &action) != 0) continue;
    text += std::to_string(sig) + ": " + std::to_string(reinterpret_cast<std::uintptr_t>(action.sa_handler)) + " " +
            std::to_string(action.sa_flags) + " ";
    for (int member = 1; member < NSIG; ++member) text += sigismember(&action.sa_mask, member) == 1 ? "1" : "0";
    text += "\n";
  }
  return text;
}

struct DispositionCase {
  std::string name;
  struct sigaction action;
};

struct sigaction Handled(bool with_info) {
  struct sigaction action {};
  if (with_info) {
    action.sa_sigaction = OwnInfoHandler;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NODEFER;
  } else {
    action.sa_handler = OwnHandler;
    action.sa_flags = SA_RESETHAND;
  }
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGUSR1);
  sigaddset(&action.sa_mask, SIGWINCH);
  return action;
}

struct sigaction Plain(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  return action;
}

class SignalGuardTest : public ::testing::TestWithParam<DispositionCase> {
 protected:
  // The test process's own dispositions come back whatever the row did.
  void SetUp() override {
    for (int sig = 1; sig < NSIG; ++sig) own_[sig] = ::sigaction(sig, nullptr, &saved_[sig]) == 0;
  }
  void TearDown() override {
    for (int sig = 1; sig < NSIG; ++sig) {
      if (own_[sig]) ::sigaction(sig, &saved_[sig], nullptr);
    }
  }

 private:
  struct sigaction saved_[NSIG] {};
  bool own_[NSIG]{};
};

TEST_P(SignalGuardTest, LeavesEveryDispositionAsItFoundIt) {
  // Every signal the guard could touch, the guarded ones and all others.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &GetParam().action, nullptr);
  }
  const std::string before = Dispositions();
  { SignalGuard guard; }
  EXPECT_EQ(Dispositions(), before);
}

// The guard's handlers run on a stack of its own while it lives; the
// caller's alternate stack (or none) is back once it goes.
TEST(SignalGuardStackTest, PutsTheCallersAlternateStackBack) {
  static char own[64 * 1024];
  for (bool with_own : {false, true}) {
    SCOPED_TRACE(with_own ? "caller's own stack" : "no stack");
    stack_t set{};
    set.ss_sp = own;
    set.ss_size = sizeof own;
    set.ss_flags = with_own ? 0 : SS_DISABLE;
    ASSERT_EQ(::sigaltstack(&set, nullptr), 0);
    stack_t before{}, during{}, after{};
    ::sigaltstack(nullptr, &before);
    {
      SignalGuard guard;
      ::sigaltstack(nullptr, &during);
    }
    ::sigaltstack(nullptr, &after);
    EXPECT_EQ(during.ss_flags & SS_DISABLE, 0);
    EXPECT_NE(during.ss_sp, own);
    EXPECT_EQ(after.ss_sp, before.ss_sp);
    EXPECT_EQ(after.ss_size, before.ss_size);
    EXPECT_EQ(after.ss_flags, before.ss_flags);
  }
  stack_t none{};
  none.ss_flags = SS_DISABLE;
  ::sigaltstack(&none, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, SignalGuardTest,
                         ::testing::Values(DispositionCase{"Default", Plain(SIG_DFL)},
                                           DispositionCase{"Ignored", Plain(SIG_IGN)},
                                           DispositionCase{"Handled", Handled(false)},
                                           DispositionCase{"HandledWithInfo", Handled(true)}),
                         [](const ::testing::TestParamInfo<DispositionCase>& row) { return row.param.name; });

}  // namespace
}  // namespace ccommit
