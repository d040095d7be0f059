#include "terminal/probe.h"

#include <algorithm>

#include "base/base.h"

namespace ccommit {
namespace {

// At most this many queries are out at once; the rest wait their turn.
constexpr std::size_t kMostOut = 32;
// DECRQM for grapheme clustering, and the reports that say it is there and
// off, so that it can be switched on.
constexpr char kAskClustering[] = "\x1b[?2027$p";
constexpr char kClusteringOn[] = "\x1b[?2027h";
constexpr int kClusteringMode = 2027;
constexpr int kModeReset = 2;
constexpr char kAskPosition[] = "\x1b[6n";
// Stands for every East Asian ambiguous character: "…".
constexpr char kAmbiguousSample[] = "\u2026";

// The widest a terminal may draw `unit`: two columns for each code point.
int Most(std::string_view unit) {
  int count = 0;
  for (std::size_t at = 0; at < unit.size(); ++at) {
    if (!IsContinuation(static_cast<unsigned char>(unit[at]))) ++count;
  }
  return 2 * count;
}

// A unit that starts with a mark of no width (a mark on its own, after the
// prompt or a line feed) is drawn into the cell before it where there is
// one, and some terminals (xterm.js) give it a column of its own only at a
// row's start: it is asked about after a space, as it stands after a prompt.
bool StartsWithMark(std::string_view unit) {
  char32_t cp = 0;
  return DecodeUtf8(unit, cp) > 0 && CodePointWidth(cp) == 0;
}

// What stands for `unit` in a query.
std::string_view SampleOf(std::string_view unit, Certainty certainty) {
  return certainty == Certainty::kAmbiguous ? std::string_view(kAmbiguousSample) : unit;
}

}  // namespace

int WidestDrawing(std::string_view unit) {
  const std::string_view sample = SampleOf(unit, CertaintyOf(unit));
  return (StartsWithMark(sample) ? 1 : 0) + Most(sample);
}

bool LearnedWidths::Unsure(std::string_view unit, int columns) const {
  if (table_serves_) return false;
  const Certainty certainty = CertaintyOf(unit);
  return certainty != Certainty::kCertain && !Learned(unit, certainty) && WidestDrawing(unit) < columns;
}

int LearnedWidths::WidthOf(std::string_view unit) const {
  if (own_.empty() && ambiguous_ < 0) return -1;
  switch (CertaintyOf(unit)) {
    case Certainty::kAmbiguous: return ambiguous_;
    case Certainty::kOwn: {
      const auto found = own_.find(unit);
      return found == own_.end() ? -1 : found->second;
    }
    case Certainty::kCertain: break;
  }
  return -1;
}

bool LearnedWidths::Learned(std::string_view unit, Certainty certainty) const {
  if (certainty == Certainty::kAmbiguous) return ambiguous_ >= 0;
  return certainty != Certainty::kOwn || own_.find(unit) != own_.end();
}

void LearnedWidths::Learn(std::string_view unit, Certainty certainty, int width) {
  if (certainty == Certainty::kAmbiguous) {
    ambiguous_ = width;
  } else if (certainty == Certainty::kOwn) {
    own_.insert_or_assign(std::string(unit), width);
  }
}

void LearnedWidths::Forget() {
  const bool table_serves = table_serves_;
  *this = LearnedWidths();
  table_serves_ = table_serves;
}

int Probe::cursor_reports_awaited() const {
  return static_cast<int>(std::count_if(asked_.begin(), asked_.end(),
                                        [](const Query& query) { return query.kind == Query::Kind::kWidth; }));
}

bool Probe::Asked(std::string_view unit, Certainty certainty) const {
  return std::any_of(asked_.begin(), asked_.end(), [&](const Query& query) {
    return query.kind == Query::Kind::kWidth && !query.stale && query.certainty == certainty &&
           (certainty == Certainty::kAmbiguous || query.unit == unit);
  });
}

int Probe::Ask(std::span<const std::string> units, int columns, TimePoint now, std::string& out) {
  if (terminal_ == Terminal::kSilent) return 0;
  int asked = 0;
  for (const std::string& unit : units) {
    if (asked_.size() >= kMostOut) break;
    const Certainty certainty = CertaintyOf(unit);
    if (certainty == Certainty::kCertain || learned_.Learned(unit, certainty) || Asked(unit, certainty)) continue;
    const std::string_view sample = SampleOf(unit, certainty);
    const int most = Most(sample);
    const int lead = StartsWithMark(sample) ? 1 : 0;
    if (lead + most >= columns) {
      // Too wide to ask about without the row wrapping: the table serves.
      learned_.Learn(unit, certainty, UnitWidth(unit));
      continue;
    }
    if (asked_.empty()) sent_ = now;
    if (!mode_asked_) {
      // Once, first, with the cursor report after it as the sentinel: a
      // terminal that does not know DECRQM reports only that.
      mode_asked_ = true;
      out += kAskClustering;
      Query mode;
      mode.kind = Query::Kind::kMode;
      asked_.push_back(std::move(mode));
    }
    out += '\r';
    out.append(static_cast<std::size_t>(lead), ' ');
    out.append(sample);
    out += kAskPosition;
    asked_.push_back({.unit = std::string(sample), .certainty = certainty, .most = most, .lead = lead});
    ++asked;
  }
  return asked;
}

Probe::Outcome Probe::TakeReport(const Key& report, TimePoint now, std::string& out) {
  if (asked_.empty()) return Outcome::kNothing;  // late, after the terminal was given up on: dropped
  terminal_ = Terminal::kReports;
  Outcome outcome = Outcome::kNothing;
  if (report.kind == KeyKind::kModeReport) {
    if (asked_.front().kind != Query::Kind::kMode || report.row != kClusteringMode) return outcome;
    asked_.pop_front();
    if (report.col == kModeReset) {
      // Settable and off: it goes on, and what was asked before it is
      // asked again.
      for (Query& query : asked_) query.stale = true;
      learned_.Forget();
      clustering_ = true;
      out += kClusteringOn;
      outcome = Outcome::kClustering;
    }
  } else {
    // A terminal that ignored the DECRQM reports on the sentinel alone.
    if (asked_.front().kind == Query::Kind::kMode) asked_.pop_front();
    if (asked_.empty()) return outcome;
    const Query query = std::move(asked_.front());
    asked_.pop_front();
    // Written at the start of the row, after `lead` spaces: the column
    // after it, less those, is its width.
    // Only a mark on its own may take no column; a report outside what
    // the unit can take is noise, and dropped.
    const int width = report.col - 1 - query.lead;
    const int least = query.lead > 0 ? 0 : 1;
    if (!query.stale && width >= least && width <= query.most) {
      // Learned, whatever it is: what waited for it is laid out anew.
      learned_.Learn(query.unit, query.certainty, width);
      outcome = Outcome::kWidths;
    }
  }
  sent_ = now;
  return outcome;
}

int Probe::TimeoutMs(TimePoint now) const {
  if (asked_.empty()) return -1;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - sent_).count();
  return static_cast<int>(std::clamp<long long>(kReportTimeoutMs - waited, 0, kReportTimeoutMs));
}

void Probe::Expire(TimePoint now) {
  if (!asked_.empty() && TimeoutMs(now) == 0) GiveUp();
}

void Probe::GiveUp() {
  asked_.clear();
  terminal_ = Terminal::kSilent;
  learned_.GiveUp();
}

}  // namespace ccommit
