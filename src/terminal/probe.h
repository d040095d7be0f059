// The questions the editor asks the terminal about widths, and what it does
// with the answers: cursor position reports (CSI 6 n) after a cluster
// written at the start of a row, and DECRQM for grapheme clustering (mode
// 2027).  Nothing here waits: questions go out with a frame, answers come
// in among the keys, and a terminal that answers nothing is given up on
// once, after which the table serves.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <span>
#include <string>

#include "terminal/terminal.h"
#include "terminal/widths.h"

namespace ccommit {

class Probe {
 public:
  using Clock = std::chrono::steady_clock;
  // An answer not in after this long, while editing goes on, is not coming.
  static constexpr int kAnswerTimeoutMs = 1000;
  // How long an answer is waited for when one is still out at the end of
  // an answer, before the terminal is given back.
  static constexpr int kLastWaitMs = 300;

  enum class Outcome {
    kNothing,
    kWidths,      // a width differs from what was drawn: lay out and draw again
    kClustering,  // mode 2027 is settable and off: switch it on, and ask again
  };

  // Writes the questions about `units` (uncertain, not learned, not asked
  // yet) at the start of the row the cursor is on; returns how many cursor
  // reports were asked for (the row is written over when not 0).
  int Ask(std::span<const std::string> units, int columns, std::string& out);
  // A report the key decoder recognised (kCursorReport, kModeReport).
  Outcome Answer(const Key& report);
  // Milliseconds until the oldest question has waited too long; -1 when
  // none is out.
  int TimeoutMs() const;
  // After a wait ran out: a question overdue gives the terminal up.
  void Expire();
  // The last wait ran out: no more questions.
  void GiveUp();
  // Questions asked and not answered (none once given up).
  int outstanding() const { return static_cast<int>(asked_.size()); }
  bool silent() const { return terminal_ == Terminal::kSilent; }

 private:
  struct Question {
    enum class Kind { kMode, kWidth } kind = Kind::kWidth;
    std::string unit;
    Certainty certainty = Certainty::kOwn;
    int most = 0;        // the widest the unit can be drawn
    int lead = 0;        // spaces written before it on the row
    bool stale = false;  // asked before mode 2027 changed: the answer is dropped
  };
  bool Asked(std::string_view unit, Certainty certainty) const;

  enum class Terminal { kUnknown, kAnswers, kSilent };
  Terminal terminal_ = Terminal::kUnknown;
  std::deque<Question> asked_;
  Clock::time_point sent_;  // when the oldest question still out was sent
  bool mode_asked_ = false;
};

}  // namespace ccommit
