// The terminal held for the editor: character-at-a-time input without echo
// for the whole dialogue, and the terminal given back as it was on every
// way out.  The state the signal handlers share, and the phases of a run
// they act in, are described at the top of tty.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ccommit {

// While one lives: input is read a byte at a time without echo (signal keys
// still signal, and typed-ahead input is kept), bracketed paste is on, and
// handlers give the terminal back before the process stops or ends by a
// signal: by any signal whose default action ends it, and by Ctrl-Z.  A way
// out puts the settings back first and never waits for a terminal that takes
// no output.  Only one holds the terminal at a time (a second made while one
// lives holds nothing), from before the first prompt to the end of the last
// answer, so that no key typed between answers meets the terminal's own line
// editing.
class Tty {
 public:
  Tty(int in, int out);
  ~Tty();
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;

  // Becomes readable when a signal asks the editor to look at the events.
  int wake_fd() const;

  // Written first on every way out (a signal, the end of the hold), so that
  // what comes next starts below the answer.  Longer than kWayOutSize:
  // nothing is written.
  static constexpr std::size_t kWayOutSize = 48;
  void SetWayOut(std::string_view bytes);

  // Grapheme clustering (mode 2027) is on, its bytes written by the editor:
  // a way out switches it off, and a return from Ctrl-Z on again.
  void SetClustering(bool on);

  // Reports on `count` queries to the terminal are still to come: a way out
  // by a signal first waits for them (kReportWaitMs at most), so that none
  // reaches the shell.  What it read meanwhile is kept for
  // TakeReadWhileWaiting.
  static constexpr int kReportWaitMs = 300;
  void AwaitReports(int count);
  // What a way out read while waiting, keys typed meanwhile included, for
  // the editor once editing goes on (after Ctrl-Z and fg).
  std::string TakeReadWhileWaiting();

  struct Events {
    bool resized = false;
    bool continued = false;  // back from Ctrl-Z: the screen is the shell's now
  };
  Events TakeEvents();

 private:
  bool owner_ = false;  // false for a second one made while one lives
};

}  // namespace ccommit
