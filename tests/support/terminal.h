// ccommit on a fresh pseudo-terminal, driven as a user at the keyboard.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace ccommit::testing {

// The program runs as the session leader with the terminal as its
// controlling terminal and standard streams; echo is off, so the screen
// holds only what the program wrote.
class Terminal {
 public:
  // How the program finds SIGHUP when it starts.
  enum class HangUpSignal { kDefault, kIgnored, kBlocked };

  // `address_space_limit` (bytes, when not negative) is the program's RLIMIT_AS.
  Terminal(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
           HangUpSignal hup = HangUpSignal::kDefault, long address_space_limit = -1);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool ok() const { return master_ >= 0 && pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads until `text` has appeared on the screen after what was waited for
  // before, or ten seconds pass.
  bool WaitFor(const std::string& text);
  void Type(const std::string& keys);
  // Closes the terminal, as when its window is closed.
  void HangUp();
  // Waits for the program to end, killing it after `seconds`.
  int Wait(int seconds = 20);
  const std::string& screen() const { return screen_; }

 private:
  void ReadAvailable(int timeout_ms);

  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  std::size_t seen_ = 0;
};

}  // namespace ccommit::testing
