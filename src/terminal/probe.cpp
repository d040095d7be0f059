#include "terminal/probe.h"

#include <algorithm>

#include "base/base.h"

namespace ccommit {
namespace {

// At most this many questions are out at once; the rest wait their turn.
constexpr std::size_t kMostOut = 32;
// DECRQM for grapheme clustering, and the answers that say it is there and
// off, so that it can be switched on.
constexpr char kAskClustering[] = "\x1b[?2027$p";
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

}  // namespace

bool Probe::Asked(std::string_view unit, Certainty certainty) const {
  return std::any_of(asked_.begin(), asked_.end(), [&](const Question& question) {
    return question.kind == Question::Kind::kWidth && !question.stale && question.certainty == certainty &&
           (certainty == Certainty::kAmbiguous || question.unit == unit);
  });
}

int Probe::Ask(std::span<const std::string> units, int columns, std::string& out) {
  if (terminal_ == Terminal::kSilent) return 0;
  int asked = 0;
  for (const std::string& unit : units) {
    if (asked_.size() >= kMostOut) break;
    const Certainty certainty = CertaintyOf(unit);
    if (certainty == Certainty::kCertain || Learned(unit, certainty) || Asked(unit, certainty)) continue;
    const std::string_view sample = certainty == Certainty::kAmbiguous ? std::string_view(kAmbiguousSample) : unit;
    const int most = Most(sample);
    const int lead = StartsWithMark(sample) ? 1 : 0;
    if (lead + most >= columns) {
      // Too wide to ask about without the row wrapping: the table serves.
      Learn(unit, certainty, UnitWidth(unit));
      continue;
    }
    if (asked_.empty()) sent_ = Clock::now();
    if (!mode_asked_) {
      // Once, first, with the cursor report after it as the sentinel: a
      // terminal that does not know DECRQM answers only that.
      mode_asked_ = true;
      out += kAskClustering;
      Question mode;
      mode.kind = Question::Kind::kMode;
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

Probe::Outcome Probe::Answer(const Key& report) {
  if (asked_.empty()) return Outcome::kNothing;  // late, after the terminal was given up on: dropped
  terminal_ = Terminal::kAnswers;
  Outcome outcome = Outcome::kNothing;
  if (report.kind == KeyKind::kModeReport) {
    if (asked_.front().kind != Question::Kind::kMode || report.row != kClusteringMode) return outcome;
    asked_.pop_front();
    if (report.col == kModeReset) {
      // Settable and off: it goes on, and what was asked before it is
      // asked again.
      for (Question& question : asked_) question.stale = true;
      ForgetWidths();
      outcome = Outcome::kClustering;
    }
  } else {
    // A terminal that ignored the DECRQM answers the sentinel alone.
    if (asked_.front().kind == Question::Kind::kMode) asked_.pop_front();
    if (asked_.empty()) return outcome;
    const Question question = std::move(asked_.front());
    asked_.pop_front();
    // Written at the start of the row, after `lead` spaces: the column
    // after it, less those, is its width.
    const int width = report.col - 1 - question.lead;
    if (!question.stale && width >= 0 && width <= question.most) {
      Learn(question.unit, question.certainty, width);
      if (width != UnitWidth(question.unit)) outcome = Outcome::kWidths;
    }
  }
  sent_ = Clock::now();
  return outcome;
}

int Probe::TimeoutMs() const {
  if (asked_.empty()) return -1;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent_).count();
  return static_cast<int>(std::max<long long>(0, kAnswerTimeoutMs - waited));
}

void Probe::Expire() {
  if (!asked_.empty() && TimeoutMs() == 0) GiveUp();
}

void Probe::GiveUp() {
  asked_.clear();
  terminal_ = Terminal::kSilent;
}

}  // namespace ccommit
