#include "terminal/widths.h"

#include <functional>
#include <map>
#include <string>

#include "terminal/terminal.h"

namespace ccommit {
namespace {

// One terminal for the whole run: what it said holds for every answer.
struct Learnt {
  int ambiguous = -1;                           // the columns of every kAmbiguous cluster
  std::map<std::string, int, std::less<>> own;  // kOwn clusters, each by its bytes
  bool differs = false;                         // some answer was not the table's
};

Learnt& State() {
  static Learnt learnt;
  return learnt;
}

}  // namespace

int LearnedWidth(std::string_view unit) {
  const Learnt& learnt = State();
  if (learnt.own.empty() && learnt.ambiguous < 0) return -1;
  switch (CertaintyOf(unit)) {
    case Certainty::kAmbiguous: return learnt.ambiguous;
    case Certainty::kOwn: {
      const auto found = learnt.own.find(unit);
      return found == learnt.own.end() ? -1 : found->second;
    }
    case Certainty::kCertain: break;
  }
  return -1;
}

void Learn(std::string_view unit, Certainty certainty, int width) {
  Learnt& learnt = State();
  if (width != UnitWidth(unit)) learnt.differs = true;
  if (certainty == Certainty::kAmbiguous) {
    learnt.ambiguous = width;
  } else if (certainty == Certainty::kOwn) {
    learnt.own.insert_or_assign(std::string(unit), width);
  }
}

bool Learned(std::string_view unit, Certainty certainty) {
  const Learnt& learnt = State();
  if (certainty == Certainty::kAmbiguous) return learnt.ambiguous >= 0;
  return certainty != Certainty::kOwn || learnt.own.find(unit) != learnt.own.end();
}

void ForgetWidths() {
  State() = Learnt();
}

bool AnyLearnedDiffers() {
  return State().differs;
}

}  // namespace ccommit
