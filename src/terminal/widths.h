// Widths learned from the terminal: which clusters terminals disagree on,
// and what this terminal has said about them, kept for the whole run.
#pragma once

#include <cstddef>
#include <string_view>

namespace ccommit {

// How sure the table is of a cluster's width.
enum class Certainty {
  // Every terminal draws it alike: ASCII, CJK ideographs, kana, Hangul
  // syllables, most letters and symbols, a letter with its combining marks.
  kCertain,
  // An East Asian ambiguous character (“ … ① §), alone or with combining
  // marks: one column, or two on a terminal set for East Asian use.  One
  // question decides them all.
  kAmbiguous,
  // A cluster of its own question: an emoji (alone, with U+FE0F or U+FE0E,
  // with a skin-tone modifier, in a ZWJ sequence), a text-default symbol
  // with a variation selector, regional indicators (a flag or a lone one),
  // a combining mark on its own, Hangul jamo, and the like.
  kOwn,
};

// Of one editing unit (NextUnit), not a line feed.
Certainty CertaintyOf(std::string_view unit);

// The width this terminal was seen to draw `unit` in, or -1 when it has not
// been asked (or need not be).  Cheap when nothing has been learned.
int LearnedWidth(std::string_view unit);

// Records an answer.  For kAmbiguous, `unit` stands for all of its kind.
void Learn(std::string_view unit, Certainty certainty, int width);
// True when `unit`'s answer (or its kind's) is in.
bool Learned(std::string_view unit, Certainty certainty);
// Everything learned is forgotten (the terminal changed how it draws).
void ForgetWidths();
// True once anything was learned that differs from the table.
bool AnyLearnedDiffers();

}  // namespace ccommit
