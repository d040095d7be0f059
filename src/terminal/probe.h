// What the editor asks the terminal about widths, and what it learns from
// the reports: cursor position reports (CSI 6 n) after a cluster written at
// the start of a row, and DECRQM for grapheme clustering (mode 2027).
// Nothing here waits, reads or keeps the time: queries go out with a frame,
// reports come in among the keys, the caller says what time it is, and a
// terminal that reports nothing is given up on once, after which the table
// serves.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "terminal/keys.h"
#include "unicode/unicode.h"

namespace ccommit {

// The widest a terminal may draw `unit` (not a line feed) when asked about
// it at the start of a row: two columns for each code point (of "…" for
// every ambiguous one), and a space before a mark of no width.
int WidestDrawing(std::string_view unit);

// The widths this terminal was seen to draw clusters in, for the whole run:
// what it reported holds for every answer.  The layout and the view read
// them; only the probe that learned them changes them.
class LearnedWidths {
 public:
  // The columns the terminal draws `unit` in, or -1 when it has not been
  // asked (or need not be).  Cheap when nothing has been learned.
  int WidthOf(std::string_view unit) const;
  // True when `unit`'s width (or its kind's) is in.
  bool Learned(std::string_view unit, Certainty certainty) const;
  // For kAmbiguous, `unit` stands for all of its kind.
  void Learn(std::string_view unit, Certainty certainty, int width);
  // The terminal changed how it draws: everything is asked anew.
  void Forget();
  // True when `unit`'s width is still to be learned, by a query that fits
  // in a row of `columns`: until then it may be drawn wider or narrower.
  bool Unsure(std::string_view unit, int columns) const;
  // The terminal reports nothing: the table serves for whatever was not
  // learned.
  void GiveUp() { table_serves_ = true; }

 private:
  bool table_serves_ = false;
  int ambiguous_ = -1;                           // the columns of every kAmbiguous cluster
  std::map<std::string, int, std::less<>> own_;  // kOwn clusters, each by its bytes
};

class Probe {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  // A report not in after this long, while editing goes on, is not coming.
  static constexpr int kReportTimeoutMs = 1000;
  // How long a report still out at the end of an answer is waited for,
  // before the terminal is given back.
  static constexpr int kLastWaitMs = 300;

  enum class Outcome {
    kNothing,
    kWidths,      // a width was learned: lay out and draw again
    kClustering,  // mode 2027 went on (its bytes are written): lay out and ask again
  };

  // Writes the queries about `units` (uncertain, not learned, not asked
  // yet) at the start of the row the cursor is on; returns how many cursor
  // reports were asked for (the row is written over when not 0).
  int Ask(std::span<const std::string> units, int columns, TimePoint now, std::string& out);
  // A report the key decoder recognised (kCursorReport, kModeReport).
  // Switching mode 2027 on writes its bytes to `out`.
  Outcome TakeReport(const Key& report, TimePoint now, std::string& out);
  // Milliseconds from `now` until the oldest query has waited too long; -1
  // when none is out.
  int TimeoutMs(TimePoint now) const;
  // After a wait ran out: a query overdue gives the terminal up.
  void Expire(TimePoint now);
  // The last wait ran out: no more queries.
  void GiveUp();

  // Queries not reported on yet (none once given up): the one count of
  // reports still to come, which the key decoder and the way out read.
  int outstanding() const { return static_cast<int>(asked_.size()); }
  // Of those, the cursor position reports.
  int cursor_reports_awaited() const;
  bool silent() const { return terminal_ == Terminal::kSilent; }
  // Mode 2027 is on: a way out switches it off, a return from Ctrl-Z on.
  bool clustering() const { return clustering_; }
  const LearnedWidths& widths() const { return learned_; }
  // For tests that plant a width the terminal never reported.
  LearnedWidths& widths_for_testing() { return learned_; }

 private:
  struct Query {
    enum class Kind { kMode, kWidth } kind = Kind::kWidth;
    std::string unit;
    Certainty certainty = Certainty::kOwn;
    int most = 0;        // the widest the unit can be drawn
    int lead = 0;        // spaces written before it on the row
    bool stale = false;  // asked before mode 2027 changed: the report is dropped
  };
  bool Asked(std::string_view unit, Certainty certainty) const;

  enum class Terminal { kUnknown, kReports, kSilent };
  Terminal terminal_ = Terminal::kUnknown;
  std::deque<Query> asked_;
  TimePoint sent_;  // when the oldest query still out was sent
  bool mode_asked_ = false;
  bool clustering_ = false;
  LearnedWidths learned_;
};

}  // namespace ccommit
