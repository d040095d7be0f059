// ccommit on a fresh pseudo-terminal, driven as a user at the keyboard.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ccommit::testing {

// The program runs as the session leader with the terminal as its
// controlling terminal and standard streams.  The terminal starts as a
// terminal emulator starts one, echo on and lines gathered by the kernel,
// so the screen holds the terminal's echo of what is typed while the
// program leaves echo on.
class Terminal {
 public:
  // How the program finds SIGHUP when it starts.
  enum class HangUpSignal { kDefault, kIgnored, kBlocked };
  // What a caller did to the settings before the program starts, as its
  // `stty` would.
  using Stty = std::function<void(struct termios&)>;

  // `address_space_limit` (bytes, when not negative) is the program's RLIMIT_AS.
  Terminal(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
           HangUpSignal hup = HangUpSignal::kDefault, long address_space_limit = -1, const Stty& stty = {});
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool ok() const { return master_ >= 0 && pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The test's own descriptor on the open file the program was given as its
  // standard streams: its status flags are the program's, and what is read
  // from it the program does not get.
  int program_file() const { return program_file_; }

  // Reads until `text` has appeared on the screen after what was waited for
  // before, or ten seconds pass.
  bool WaitFor(const std::string& text);
  // The same, until only the start of `text` has come at the start of a
  // line (its first character): the moment a prompt starts to arrive.
  bool WaitForFirstByte(const std::string& text);
  void Type(const std::string& keys);
  // Closes the terminal, as when its window is closed.
  void HangUp();
  // Waits for the program to end, killing it after `seconds`, and reading
  // the screen meanwhile unless `read_screen` is false (a terminal that
  // takes no output).
  int Wait(int seconds = 20, bool read_screen = true);
  // Waits up to `seconds` for the program to stop (Ctrl-Z); true once it has.
  bool WaitForStop(int seconds);
  const std::string& screen() const { return screen_; }

  // Changes the window's size, as a user dragging its corner does: the
  // program gets SIGWINCH.
  void Resize(int columns, int rows);
  // True once the program has read every key typed so far, within a few
  // seconds.
  bool WaitUntilRead();
  // Bytes the program wrote that have not been read from the terminal yet.
  int Unread() const;
  // The terminal's settings now, and as they were when the program started.
  bool Settings(struct termios& now) const;
  const struct termios& settings_at_start() const { return at_start_; }

 private:
  void ReadAvailable(int timeout_ms);
  // Whether the program has ended (it is not collected).
  bool Ended() const;

  int master_ = -1;
  int program_file_ = -1;
  pid_t pid_ = -1;
  std::string slave_;
  struct termios at_start_ {};
  std::string screen_;
  std::size_t seen_ = 0;
};

// True when the two hold the same settings, as `stty -g` would print them.
bool SameSettings(const struct termios& a, const struct termios& b);

}  // namespace ccommit::testing
