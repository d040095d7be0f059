// The unicode room: editing units (Unicode's own grapheme-break cases, the
// clusters people type with the widths tmux draws them in, runs that make
// the backward walk look far, and bytes that are not UTF-8), the cells and
// widths of each, and how sure the table is of them.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/hex.h"
#include "unicode/unicode.h"

namespace ccommit {
namespace {

using testing::Hex;

struct CertaintyCase {
  std::string unit;
  Certainty certainty;
};

class CertaintyTest : public ::testing::TestWithParam<CertaintyCase> {};

// What the editor asks the terminal about: never ASCII, CJK, kana or
// Hangul syllables; ambiguous characters as one kind; the rest each.
TEST_P(CertaintyTest, SaysWhatTheTerminalIsAskedAbout) {
  EXPECT_EQ(CertaintyOf(GetParam().unit), GetParam().certainty) << GetParam().unit;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CertaintyTest,
    ::testing::Values(CertaintyCase{"a", Certainty::kCertain}, CertaintyCase{"中", Certainty::kCertain},
                      CertaintyCase{"か", Certainty::kCertain}, CertaintyCase{"한", Certainty::kCertain},
                      CertaintyCase{"，", Certainty::kCertain}, CertaintyCase{"e\u0301", Certainty::kCertain},
                      CertaintyCase{"\xff", Certainty::kCertain}, CertaintyCase{"“", Certainty::kAmbiguous},
                      CertaintyCase{"…", Certainty::kAmbiguous}, CertaintyCase{"①", Certainty::kAmbiguous},
                      CertaintyCase{"§", Certainty::kAmbiguous}, CertaintyCase{"é", Certainty::kAmbiguous},
                      CertaintyCase{"👍", Certainty::kOwn}, CertaintyCase{"👍🏽", Certainty::kOwn},
                      CertaintyCase{"❤️", Certainty::kOwn}, CertaintyCase{"☺︎", Certainty::kOwn},
                      CertaintyCase{"👨‍👩‍👧", Certainty::kOwn}, CertaintyCase{"🇨🇳", Certainty::kOwn},
                      CertaintyCase{"🇨", Certainty::kOwn}, CertaintyCase{"\u0301", Certainty::kOwn},
                      CertaintyCase{"\u1100\u1161\u11A8", Certainty::kOwn},
                      CertaintyCase{"\uAC00\u11A8", Certainty::kOwn}));

// Bounds are byte offsets. 'a' takes 0 to 1. 'e' with two two-byte marks takes 1 to 6. 'b' takes 6
// to 7 and the line feed 7 to 8. The mark after the line feed does not join it and stands alone
// from 8 to 10. 'c' takes 10 to 11.
TEST(EditingUnitTest, ACharacterKeepsTheZeroWidthOnesAfterIt) {
  // a | e + two marks | b | line feed | a mark with nothing under it | c
  const std::string text = "ae\u0301\u0302b\n\u0301c";
  const std::vector<std::size_t> bounds = {0, 1, 6, 7, 8, 10, 11};
  std::vector<std::size_t> forward = {0};
  while (forward.back() < text.size()) forward.push_back(NextUnit(text, forward.back()));
  EXPECT_EQ(forward, bounds);
  std::vector<std::size_t> walked = {text.size()};
  // Each offset goes in at the front, so the backward list reads in ascending order. That lets it
  // be compared with the same bounds as the forward walk.
  for (std::size_t at = text.size(); at > 0;) walked.insert(walked.begin(), at = PreviousUnit(text, at));
  EXPECT_EQ(walked, bounds);
}

// Every unit boundary of `text`, walking forward from the start.
std::vector<std::size_t> ForwardBounds(std::string_view text) {
  // The list starts with 0 and ends at text.size(), so both ends of the text count as boundaries.
  // This matches the shape BoundsOf builds.
  std::vector<std::size_t> bounds = {0};
  while (bounds.back() < text.size()) {
    const std::size_t next = NextUnit(text, bounds.back());
    if (next <= bounds.back()) break;  // no progress: the test fails on the list
    bounds.push_back(next);
  }
  return bounds;
}

// The same, walking back from the end.
std::vector<std::size_t> BackwardBounds(std::string_view text) {
  std::vector<std::size_t> bounds = {text.size()};
  while (bounds.front() > 0) {
    const std::size_t previous = PreviousUnit(text, bounds.front());
    // A result at or after the current position would repeat forever. Stopping leaves a short
    // list, and the comparison then fails and shows it.
    if (previous >= bounds.front()) break;
    bounds.insert(bounds.begin(), previous);
  }
  return bounds;
}

// These are prefix sums of the byte lengths of the expected units. For {"a", "🇨🇳", "b"} they are
// 0, 1, 9, 10, since the flag is two four-byte indicators.
std::vector<std::size_t> BoundsOf(const std::vector<std::string>& units) {
  std::vector<std::size_t> bounds = {0};
  for (const std::string& unit : units) bounds.push_back(bounds.back() + unit.size());
  return bounds;
}

// Used with BoundsOf on the same list, this gives a text together with the exact boundaries
// NextUnit and PreviousUnit must report.
std::string Joined(const std::vector<std::string>& units) {
  std::string text;
  for (const std::string& unit : units) text += unit;
  return text;
}

// GraphemeBreakTest.txt, Unicode's own cases for its rules, less those
// holding a surrogate.
const std::vector<std::vector<std::string>> kUnicodeCases = {
#include "grapheme_break_cases.inc"
};

// The size check keeps an empty or missing include from passing the loop with nothing to test.
TEST(GraphemeBreakTest, EveryUnicodeCaseBreaksWhereUnicodeSays) {
  ASSERT_GT(kUnicodeCases.size(), 500u);
  for (const std::vector<std::string>& clusters : kUnicodeCases) {
    const std::string text = Joined(clusters);
    // Hex prints the failing text as bytes, because many cases hold controls, joiners and marks
    // that print as nothing.
    EXPECT_EQ(ForwardBounds(text), BoundsOf(clusters)) << Hex(text);
    EXPECT_EQ(BackwardBounds(text), BoundsOf(clusters)) << Hex(text);
  }
}

// Each row names one cluster and its expected width. The cluster is placed between `before` and
// "b" so that joining with either neighbour shows as a wrong boundary.
struct ClusterRow {
  const char* name;
  std::string cluster;
  int width;  // columns tmux 3.3 draws it in
  // "a" is the default neighbour. The lone-grave row uses a line feed instead, since a mark after
  // "a" would join it, while a line feed takes no marks.
  std::string before = "a";
};

class ClusterTest : public ::testing::TestWithParam<ClusterRow> {};

// The cluster must come out as exactly one unit, whether the walk goes forward or backward.
TEST_P(ClusterTest, IsOneUnitBetweenItsNeighbours) {
  const ClusterRow& row = GetParam();
  // The bounds here are {0, size of before, plus size of cluster, plus 1}, so the cluster must be
  // exactly one unit.
  const std::vector<std::string> units = {row.before, row.cluster, "b"};
  EXPECT_EQ(ForwardBounds(Joined(units)), BoundsOf(units)) << Hex(row.cluster);
  EXPECT_EQ(BackwardBounds(Joined(units)), BoundsOf(units)) << Hex(row.cluster);
}

TEST_P(ClusterTest, TakesTheColumnsTmuxDrawsItIn) {
  // Width is asked of the cluster alone, with no neighbours. Some widths are not one per
  // character: a skin-toned emoji takes 4, and a ZWJ family takes 2.
  EXPECT_EQ(UnitWidth(GetParam().cluster), GetParam().width);
}

// Width expectations include 2 for a flag but 1 for a lone indicator, and 4 for two leading jamo
// before a vowel. The lambda turns each row's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Table, ClusterTest,
    ::testing::Values(ClusterRow{"ThumbsUpWithSkinTone", "👍🏽", 4},  // tmux draws the modifier beside it
                      ClusterRow{"FamilyJoinedByZwj", "👨‍👩‍👧", 2},
                      ClusterRow{"Technologist", "👨‍💻", 2},
                      ClusterRow{"WomanTechnologistWithSkinTone", "👩🏽‍💻", 4},
                      ClusterRow{"KissWithVariationSelector", "👩‍❤️‍💋‍👨", 2},
                      ClusterRow{"RainbowFlag", "🏳️‍🌈", 1}, ClusterRow{"FlagOfChina", "🇨🇳", 2},
                      ClusterRow{"LoneRegionalIndicator", "🇨", 1},
                      ClusterRow{"FlagOfEnglandByTags", "🏴󠁧󠁢󠁥󠁮󠁧󠁿", 2},
                      ClusterRow{"HeartWithEmojiSelector", "❤️", 1}, ClusterRow{"Keycap", "1️⃣", 1},
                      ClusterRow{"AcuteOverE", "e\u0301", 1}, ClusterRow{"GraveWithNothingUnderIt", "\u0300", 0, "\n"},
                      ClusterRow{"Zhong", "中", 2}, ClusterRow{"ZhongWithAMark", "中\u0301", 2},
                      ClusterRow{"HangulLeadingAndVowel", "\u1100\u1161", 2},
                      ClusterRow{"HangulLeadingVowelAndFinal", "\u1100\u1161\u11A8", 2},
                      ClusterRow{"HangulSyllableAndFinal", "\uAC00\u11A8", 2},
                      ClusterRow{"HangulTwoLeadingAndVowel", "\u1100\u1100\u1161", 4},
                      ClusterRow{"HangulExtendedVowelAndFinal", "\u1100\uD7B0\uD7CB", 2},
                      ClusterRow{"DevanagariSpacingVowel", "कि", 2}, ClusterRow{"ThaiSaraAm", "กำ", 2},
                      ClusterRow{"ArabicNumberSignBeforeADigit", "\u06001", 2}),
    [](const ::testing::TestParamInfo<ClusterRow>& row) { return std::string(row.param.name); });

// `units` are the expected units in order. The text under test is their concatenation.
struct SplitRow {
  const char* name;
  std::vector<std::string> units;
};

class SplitTest : public ::testing::TestWithParam<SplitRow> {};

TEST_P(SplitTest, BreaksBetweenTheUnits) {
  const std::string text = Joined(GetParam().units);
  EXPECT_EQ(ForwardBounds(text), BoundsOf(GetParam().units)) << Hex(text);
  EXPECT_EQ(BackwardBounds(text), BoundsOf(GetParam().units)) << Hex(text);
}

// In the first row, five indicators after "a" pair from where their run starts: CN, US, then a
// lone C. In the two not-UTF-8 rows, each stray byte is expected to be a unit of its own.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitTest,
    ::testing::Values(SplitRow{"IndicatorsPairFromTheStartOfTheirRun", {"a", "🇨🇳", "🇺🇸", "🇨"}},
                      SplitRow{"EvenRunOfIndicators", {"🇨🇳", "🇺🇸"}},
                      SplitRow{"TwoModifiedEmoji", {"👍🏽", "👍🏽"}},
                      SplitRow{"ZwjAfterALetterJoinsNoEmoji", {"a\u200D", "👩"}},
                      SplitRow{"ZwjAfterAMarkOnALetterJoinsNoEmoji", {"a\u0301\u200D", "👩"}},
                      SplitRow{"ZwjAfterEmojiAndMarkJoins", {"👩\u0301\u200D👩"}},
                      SplitRow{"LineFeedsAreUnitsOfTheirOwn", {"a", "\n", "\n", "\u0301", "\n", "b"}},
                      SplitRow{"CrLfIsOneUnit", {"a", "\r\n", "\r", "\r\n"}},
                      SplitRow{"ASyllableTakesNoSecondVowelAfterItsFinal", {"\uAC01", "\u1161"}},
                      SplitRow{"NotUtf8EachByteAUnit", {"a", "\xE6", "\xA0", "b", "\x80", "\xFF", "\xC3\xA9\u0301"}},
                      SplitRow{"NotUtf8AfterAWholeCharacter", {"\xF0\x9F\x98\x80", "\x80", "\xE6", "\xA0"}}),
    [](const ::testing::TestParamInfo<SplitRow>& row) { return std::string(row.param.name); });

// The text is "a" followed by `count` four-byte indicators, so end is 1 + 4 * count. An even count
// ends with a pair (8 bytes back), and an odd count ends with a lone indicator (4 bytes back).
TEST(GraphemeBreakTest, PreviousUnitCountsALongRunOfIndicatorsFromItsStart) {
  for (const std::size_t count : {1000u, 1001u}) {
    std::string text = "a";
    for (std::size_t i = 0; i < count; ++i) text += "🇨";
    const std::size_t end = text.size();
    // An even run ends with a pair; an odd one with a lone indicator.
    EXPECT_EQ(PreviousUnit(text, end), end - (count % 2 == 0 ? 8 : 4)) << count;
    // For both counts, count / 4 is 250, so middle is 2001. That lies after 500 indicators, an
    // even number counted from the run's start, so a pair boundary falls there and the unit before
    // it spans 8 bytes.
    const std::size_t middle = 1 + 8 * (count / 4);
    EXPECT_EQ(PreviousUnit(text, middle), middle - 8) << count;
    // The whole backward walk must give the same boundaries as the forward walk, for odd and even
    // runs alike.
    EXPECT_EQ(BackwardBounds(text), ForwardBounds(text)) << count;
  }
}

// Backspace at the end of a long answer of ordinary text reads only the
// last few characters: everything before the last page of the answer is
// made unreadable, and reading it would kill the process.
TEST(GraphemeBreakTest, PreviousUnitReadsOnlyTheEndOfOrdinaryText) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // The buffer is 256 pages, so the text reaches far before the last page that stays readable.
  const std::size_t size = 256 * page;
  // A private anonymous mapping is used so that mprotect can later take away read access from a
  // whole-page range.
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  char* bytes = static_cast<char*>(memory);
  const std::string pattern = "中文 text e\u0301 👨‍💻 🇨🇳 ";
  for (std::size_t at = 0; at < size; ++at) bytes[at] = pattern[at % pattern.size()];
  // The text is cut to a whole number of patterns, so it ends just after a complete pattern and no
  // character is split at the end.
  const std::string_view text(bytes, size - size % pattern.size());
  // The expected result is taken while every byte can still be read. The child's answer is then
  // compared with it.
  const std::size_t expected = PreviousUnit(text, text.size());
  // Every page but the last becomes unreadable. Any read before the last page now faults, so the
  // walk must stay within that page.
  ASSERT_EQ(::mprotect(bytes, size - page, PROT_NONE), 0);
  // EXPECT_EXIT runs the body in a child process, so a fault kills only the child and shows up as
  // a wrong exit. Twenty units of this pattern span well under a hundred bytes.
  EXPECT_EXIT(
      {
        std::size_t at = text.size();
        for (int i = 0; i < 20; ++i) at = PreviousUnit(text, at);
        std::_Exit(PreviousUnit(text, text.size()) == expected && at < text.size() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ::munmap(memory, size);
}

// `widths` gives the width of each cell in order. A unit's cells can differ from its single unit
// width, as with a skin tone drawn as its own cell.
struct CellRow {
  const char* name;
  std::string unit;
  std::vector<int> widths;  // of its cells, in order
};

class CellTest : public ::testing::TestWithParam<CellRow> {};

// The loop collects the width of every cell across the unit.
TEST_P(CellTest, AUnitIsDrawnInTheseCells) {
  std::vector<int> widths;
  for (std::size_t at = 0; at < GetParam().unit.size();) {
    // Width starts at -1, so a call that returns without setting it shows up in the list.
    int width = -1;
    const std::size_t next = NextCell(GetParam().unit, at, width);
    // A cell that does not move forward stops the loop instead of spinning. The short list then
    // fails the comparison.
    if (next <= at) break;
    widths.push_back(width);
    at = next;
  }
  EXPECT_EQ(widths, GetParam().widths);
}

// The cell widths add up to the unit widths ClusterTest expects. A skin-toned emoji gives 2 + 2 =
// 4, a flag 1 + 1 = 2, and the spacing-vowel syllable 1 + 1 = 2.
INSTANTIATE_TEST_SUITE_P(Table, CellTest,
                         ::testing::Values(CellRow{"ModifierIsACellOfItsOwn", "👍🏽", {2, 2}},
                                           CellRow{"ZwjJoinsTheNextEmojiToTheCell", "👨‍👩‍👧", {2}},
                                           CellRow{"IndicatorsAreACellEach", "🇨🇳", {1, 1}},
                                           CellRow{"MarksJoinTheCell", "e\u0301\u0302", {1}},
                                           CellRow{"AMarkAloneIsAnEmptyCell", "\u0300", {0}},
                                           CellRow{"SpacingVowelIsACell", "कि", {1, 1}},
                                           CellRow{"HangulJamoMakeOneCell", "\u1100\u1161\u11A8", {2}}),
                         [](const ::testing::TestParamInfo<CellRow>& row) { return std::string(row.param.name); });

// Each row pairs a code point with the column count CodePointWidth must return, from 0 to 2.
struct CodePointRow {
  char32_t cp;
  int width;
};

class CodePointWidthTest : public ::testing::TestWithParam<CodePointRow> {};

TEST_P(CodePointWidthTest, TakesItsColumns) {
  // The code point is printed in hex on failure, so the failing row can be found among the numeric
  // rows.
  EXPECT_EQ(CodePointWidth(GetParam().cp), GetParam().width) << std::hex << static_cast<unsigned>(GetParam().cp);
}

// A character of each width and kind first; then the edges of the
// zero-width ranges, and the characters Unicode's general category alone
// would get wrong.
INSTANTIATE_TEST_SUITE_P(Table, CodePointWidthTest,
                         ::testing::Values(CodePointRow{'a', 1}, CodePointRow{0xE9, 1}, CodePointRow{0xAD, 1},
                                           CodePointRow{0x301, 0}, CodePointRow{0x20DD, 0}, CodePointRow{0x200B, 0},
                                           CodePointRow{0x200D, 0}, CodePointRow{0xFE0F, 0}, CodePointRow{0x1160, 0},
                                           CodePointRow{0x0E31, 0}, CodePointRow{0x1100, 2}, CodePointRow{0x6838, 2},
                                           CodePointRow{0x3000, 2}, CodePointRow{0xFF0C, 2}, CodePointRow{0xFF21, 2},
                                           CodePointRow{0xAC00, 2}, CodePointRow{0x1F600, 2}, CodePointRow{0x20000, 2},
                                           CodePointRow{0x3FFFD, 2}, CodePointRow{0xFF61, 1}, CodePointRow{0xE000, 1},
                                           CodePointRow{0x2028, 1}, CodePointRow{0x10FFFF, 1}, CodePointRow{0x2FF, 1},
                                           CodePointRow{0x300, 0}, CodePointRow{0x36F, 0}, CodePointRow{0x370, 1},
                                           CodePointRow{0x600, 1}, CodePointRow{0x605, 1}, CodePointRow{0x6DD, 1},
                                           CodePointRow{0x110BD, 1}, CodePointRow{0x606, 1}, CodePointRow{0x610, 0},
                                           CodePointRow{0x115F, 2}, CodePointRow{0x11FF, 0}, CodePointRow{0xD7A3, 2},
                                           CodePointRow{0xD7B0, 0}, CodePointRow{0xD7FB, 0}, CodePointRow{0xD7FC, 1},
                                           CodePointRow{0x1F3FD, 2}, CodePointRow{0x1F1E8, 1},
                                           CodePointRow{0xE0067, 0}));

// Three bytes of UTF-8 for `cp` (U+0800 to U+FFFF).
std::string ThreeBytes(char32_t cp) {
  // This builds the lead byte from bits 12 and up, then two continuation bytes of six bits each.
  // For example, 0x4E2D gives 0xE4, 0xB8, 0xAD. The caller must keep cp within U+0800 to U+FFFF;
  // anything above would spill into the lead byte.
  return {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          static_cast<char>(0x80 | (cp & 0x3F))};
}

// The layout and the drawing take a plain wide character without looking it
// up: whatever the tables say of it must be what they would have found, for
// every three-byte character and whatever follows it.
TEST(PlainWideTest, IsWhatTheTablesSayOfIt) {
  // The followers include nothing at all and ordinary characters. They also include ones that
  // could join a cluster or cell, such as a mark, a skin modifier, a joiner, a selector, a spacing
  // vowel and a final jamo, plus two stray bytes.
  const std::vector<std::string> after = {"",           "a",      " ",      "\n",     "中",     "\u0301",
                                          "\U0001F3FD", "\u200D", "\uFE0F", "\u093F", "\u11A8", "\xE4\xB8"};
  int plain = 0;
  for (char32_t cp = 0x800; cp <= 0xFFFF; ++cp) {
    // Surrogate code points are not scalar values and have no proper UTF-8 form, so they are
    // skipped.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string unit = ThreeBytes(cp);
    for (const std::string& next : after) {
      const std::string text = unit + next;
      // IsPlainWide sees the whole text, follower included. Only characters it accepts in that
      // context are checked against the slow paths.
      if (!IsPlainWide(text, 0)) continue;
      ++plain;
      int width = -1;
      // For a character the fast path accepts, the follower must never join its unit. The unit
      // must end after exactly three bytes.
      ASSERT_EQ(NextUnit(text, 0), 3U) << Hex(text);
      // The cell, the unit width and the certainty are checked on the character alone. All must
      // agree with the width 2 and the certainty the fast path assumes.
      ASSERT_EQ(NextCell(unit, 0, width), 3U) << Hex(unit);
      ASSERT_EQ(width, 2) << Hex(unit);
      ASSERT_EQ(UnitWidth(unit), 2) << Hex(unit);
      ASSERT_EQ(CertaintyOf(unit), Certainty::kCertain) << Hex(unit);
    }
  }
  // Chinese prose and its punctuation are told at once.
  for (const std::string text : {"中文", "汉字，", "（注）", "㐀"}) EXPECT_TRUE(IsPlainWide(text, 0)) << text;
  // `plain` counts pairs of a character and a follower, not distinct characters. Requiring over
  // 20000 keeps the fast path from passing by accepting almost nothing.
  EXPECT_GT(plain, 20000);
}

}  // namespace
}  // namespace ccommit
