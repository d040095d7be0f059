// The editor's drawing in libvterm (the engine of vim's and neovim's
// terminals), in process: the editor's session writes into libvterm, and
// libvterm's reports go back to it, as a terminal's do.  The oracle is
// libvterm itself: after every row's keys, the screen and the cursor must
// be what libvterm draws for the prompt and the expected text, the text as
// a plain model of the keys has it.  No width is written here: where a
// cluster is, and how wide, is libvterm's to say.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/vterm_screen.h"
#include "unicode/unicode.h"

namespace ccommit {
namespace {

using namespace std::chrono_literals;
using testing::SessionDriver;

// The text and cursor that the keys make, by a plain model of the editor's
// keys: the expected text.
struct Model {
  std::string text;
  std::size_t cursor = 0;
  std::string cut;
  std::vector<std::pair<std::string, std::size_t>> undo;

  void Edit(const std::string& key) {
    const std::pair<std::string, std::size_t> before = {text, cursor};
    if (key == "Left") {
      cursor = PreviousUnit(text, cursor);
    } else if (key == "Right") {
      cursor = NextUnit(text, cursor);
    } else if (key == "Home") {
      cursor = 0;
    } else if (key == "End") {
      cursor = text.size();
    } else if (key == "BSpace") {
      Erase(PreviousUnit(text, cursor), cursor);
    } else if (key == "Delete") {
      Erase(cursor, NextUnit(text, cursor));
    } else if (key == "C-w") {
      Cut(WordLeft(), cursor);
    } else if (key == "M-d") {
      Cut(cursor, WordRight());
    } else if (key == "C-k") {
      Cut(cursor, text.size());
    } else if (key == "C-u") {
      Cut(0, cursor);
    } else if (key == "C-y") {
      Insert(cut);
    } else if (key == "C-_") {
      if (!undo.empty()) {
        std::tie(text, cursor) = undo.back();
        undo.pop_back();
      }
      return;
    } else if (key.starts_with("paste:")) {
      Insert(key.substr(6));
    } else if (key.starts_with("=")) {
      Insert(key.substr(1));
    } else {
      return;
    }
    if (text != before.first) undo.push_back(before);
  }

  void Insert(const std::string& s) {
    text.insert(cursor, s);
    cursor += s.size();
  }
  void Erase(std::size_t from, std::size_t to) {
    text.erase(from, to - from);
    cursor = from;
  }
  void Cut(std::size_t from, std::size_t to) {
    if (from == to) return;
    cut = text.substr(from, to - from);
    Erase(from, to);
  }
  std::size_t WordLeft() const {
    std::size_t at = cursor;
    while (at > 0 && text[PreviousUnit(text, at)] == ' ') at = PreviousUnit(text, at);
    while (at > 0 && text[PreviousUnit(text, at)] != ' ') at = PreviousUnit(text, at);
    return at;
  }
  std::size_t WordRight() const {
    std::size_t at = cursor;
    while (at < text.size() && text[at] == ' ') at = NextUnit(text, at);
    while (at < text.size() && text[at] != ' ') at = NextUnit(text, at);
    return at;
  }
};

std::string Bytes(const std::string& key) {
  static const std::map<std::string, std::string> keys = {{"Left", "\x1b[D"},
                                                          {"Right", "\x1b[C"},
                                                          {"Home", "\x1b[H"},
                                                          {"End", "\x1b[F"},
                                                          {"BSpace", "\x7f"},
                                                          {"Delete", "\x1b[3~"},
                                                          {"C-w", "\x17"},
                                                          {"C-k", "\x0b"},
                                                          {"C-u", "\x15"},
                                                          {"C-y", "\x19"},
                                                          {"C-_", "\x1f"},
                                                          {"M-d",
                                                           "\x1b"
                                                           "d"},
                                                          {"C-l", "\x0c"}};
  if (key.starts_with("=")) return key.substr(1);
  if (key.starts_with("paste:")) return "\x1b[200~" + key.substr(6) + "\x1b[201~";
  return keys.at(key);
}

constexpr int kRows = 8;
constexpr int kCols = 20;
const std::string kPrompt = "> ";

// Every row of the screen and the cursor, against libvterm's drawing of the
// prompt and the model's text.
::testing::AssertionResult ShowsTheModel(SessionDriver& driver, const Model& model, const std::string& after) {
  if (driver.answer() != model.text || driver.cursor() != model.cursor) {
    return ::testing::AssertionFailure() << "after " << after << " the answer is \"" << driver.answer() << "\" at "
                                         << driver.cursor() << ", not \"" << model.text << "\" at " << model.cursor;
  }
  const std::string wrong = driver.Mismatch();
  if (wrong.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "after " << after << ": " << wrong;
}

// Types each key, or resizes ("resize:COLS" or "resize:COLSxROWS"), and
// checks the screen after each.
::testing::AssertionResult TypesAndShows(SessionDriver& driver, Model& model, const std::vector<std::string>& keys) {
  std::string typed;
  for (const std::string& key : keys) {
    model.Edit(key);
    if (key.starts_with("resize:")) {
      const std::string size = key.substr(7);
      const std::size_t x = size.find('x');
      driver.Resize(x == std::string::npos ? driver.rows() : std::stoi(size.substr(x + 1)), std::stoi(size));
    } else {
      driver.Type(Bytes(key));
    }
    typed.append(key).append(" ");
    const ::testing::AssertionResult shown = ShowsTheModel(driver, model, typed);
    if (!shown) return shown;
  }
  return ::testing::AssertionSuccess();
}

struct Cluster {
  const char* name;
  std::string text;
};

const Cluster kClusters[] = {
    {"Ascii", "a"},
    {"Cjk", "中"},
    {"AmbiguousQuote", "“"},
    {"AmbiguousCircled", "①"},
    {"Emoji", "👍"},
    {"SkinTone", "👍🏽"},
    {"EmojiSelector", "❤️"},
    {"TextSelector", "☺︎"},
    {"Keycap", "1️⃣"},
    {"Family", "👨‍👩‍👧"},
    {"Technologist", "👨‍💻"},
    {"Flag", "🇨🇳"},
    {"LoneIndicator", "🇨"},
    {"TagFlag", "🏴󠁧󠁢󠁥󠁮󠁧󠁿"},
    {"HangulJamo", "\u1100\u1161\u11A8"},
    {"CombiningMark", "e\u0301"},
};

struct Place {
  const char* name;
  // The answer typed first, from a cluster; then the keys that put the
  // cursor where the row's keys act.
  std::string (*text)(const std::string& cluster);
  std::vector<std::string> to_cursor;
};

const Place kPlaces[] = {
    {"End", [](const std::string& c) { return "ab " + c; }, {}},
    {"Middle", [](const std::string& c) { return "ab " + c + " cd"; }, {"Left", "Left", "Left"}},
    // Across the margin: the cluster starts 1, 2 or 3 columns before it.
    {"Margin1", [](const std::string& c) { return std::string(kCols - 2 - 1, 'x') + c + " yz"; }, {}},
    {"Margin2", [](const std::string& c) { return std::string(kCols - 2 - 2, 'x') + c + " yz"; }, {}},
    {"Margin3",
     [](const std::string& c) { return std::string(kCols - 2 - 3, 'x') + c + " yz"; },
     {"Left", "Left", "Left"}},
};

struct Keys {
  const char* name;
  std::vector<std::string> keys;
};

const Keys kKeys[] = {
    {"Nothing", {}},
    {"Left", {"Left"}},
    {"LeftLeft", {"Left", "Left"}},
    {"Right", {"Left", "Right"}},
    {"Home", {"Home"}},
    {"HomeEnd", {"Home", "End"}},
    {"Backspace", {"BSpace"}},
    {"BackspaceTwice", {"BSpace", "BSpace"}},
    {"Delete", {"Left", "Delete"}},
    {"CtrlW", {"C-w"}},
    {"CtrlK", {"Left", "C-k"}},
    {"CtrlU", {"C-u"}},
    {"CtrlWCtrlY", {"C-w", "Home", "C-y"}},
    {"Undo", {"BSpace", "C-_"}},
    {"UndoTwice", {"=q", "Home", "Delete", "C-_", "C-_"}},
    {"AltD", {"Home", "M-d"}},
    {"AltDInTheMiddle", {"Left", "Left", "M-d"}},
    {"Insert", {"Left", "=Q"}},
    {"InsertWide", {"Left", "=中"}},
    {"Paste", {"Home", "paste:P中Q"}},
    {"PasteTheCluster", {"End", "paste:<>"}},
    {"Wider", {"resize:26"}},
    {"WiderThenEdit", {"resize:26", "Left", "=Q", "End"}},
    {"NarrowerThenEdit", {"resize:9", "Left", "=Q", "BSpace", "End"}},
};

struct DrawingRow {
  std::string name;
  std::string cluster;
  const Place* place;
  const Keys* keys;
};

std::vector<DrawingRow> AllRows() {
  std::vector<DrawingRow> rows;
  for (const Cluster& cluster : kClusters) {
    for (const Place& place : kPlaces) {
      for (const Keys& keys : kKeys) {
        rows.push_back({std::string(cluster.name) + "_" + place.name + "_" + keys.name, cluster.text, &place, &keys});
      }
    }
  }
  return rows;
}

void PrintTo(const DrawingRow& row, std::ostream* out) {
  *out << row.name;
}

class VtermTableTest : public ::testing::TestWithParam<DrawingRow> {};

TEST_P(VtermTableTest, ShowsWhatLibvtermDrawsForTheText) {
  const DrawingRow& row = GetParam();
  SessionDriver driver(kRows, kCols);
  driver.Start(kPrompt);
  Model model;
  std::vector<std::string> keys(1, "=");
  keys[0].append(row.place->text(row.cluster));
  keys.insert(keys.end(), row.place->to_cursor.begin(), row.place->to_cursor.end());
  for (std::string key : row.keys->keys) {
    if (key == "paste:<>") key.replace(6, 2, row.cluster).append("z");
    keys.push_back(std::move(key));
  }
  ASSERT_TRUE(TypesAndShows(driver, model, keys));
  EXPECT_EQ(driver.Finish(), model.text);
}

INSTANTIATE_TEST_SUITE_P(Clusters, VtermTableTest, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<DrawingRow>& row) { return row.param.name; });

// Windows from none at all to two by two: every kind of cluster typed,
// then the keys that move over it and cut it, and a resize.  A character
// wider than the window is kept in the answer but never written (libvterm
// itself cannot draw one there).
struct Tiny {
  const char* name;
  int rows;
  int cols;
  const char* resize;
};

const Tiny kTiny[] = {
    {"NoSize", 0, 0, "resize:3x2"}, {"OneByOne", 1, 1, "resize:2x2"}, {"OneColumn", 6, 1, "resize:3"},
    {"OneRow", 1, 6, "resize:1x1"}, {"TwoByTwo", 2, 2, "resize:1x1"}, {"ThreeByOne", 1, 3, "resize:1x4"},
};

struct TinyRow {
  std::string name;
  const Tiny* window;
  std::string cluster;
};

std::vector<TinyRow> TinyRows() {
  std::vector<TinyRow> rows;
  for (const Tiny& window : kTiny) {
    for (const Cluster& cluster : kClusters) {
      rows.push_back({std::string(window.name) + "_" + cluster.name, &window, cluster.text});
    }
  }
  return rows;
}

void PrintTo(const TinyRow& row, std::ostream* out) {
  *out << row.name;
}

class VtermTinyWindowTest : public ::testing::TestWithParam<TinyRow> {};

TEST_P(VtermTinyWindowTest, KeepsTheAnswerAndDrawsOnlyInTheWindow) {
  const TinyRow& row = GetParam();
  SessionDriver driver(row.window->rows, row.window->cols);
  driver.Start(">");
  Model model;
  const std::string& c = row.cluster;
  const std::vector<std::string> keys = {"=a" + c + "b", "Left", "BSpace", "=" + c, "Home",      "=中",
                                         "C-a",          "C-k",  "C-_",    "End",   "=" + c + c, row.window->resize,
                                         "Left",         "=x",   "Home",   "C-k"};
  for (const std::string& key : keys) {
    model.Edit(key == "C-a" ? "Home" : key);
    if (key.starts_with("resize:")) {
      const std::string size = key.substr(7);
      const std::size_t x = size.find('x');
      driver.Resize(x == std::string::npos ? driver.rows() : std::stoi(size.substr(x + 1)), std::stoi(size));
    } else {
      driver.Type(key == "C-a" ? std::string("\x01") : Bytes(key));
    }
    ASSERT_EQ(driver.answer(), model.text) << "after " << key;
    if (driver.KnowsEveryWidth()) {
      EXPECT_EQ(driver.Mismatch(), "") << "after " << key;
    }
  }
  EXPECT_EQ(driver.Finish(), model.text);
}

INSTANTIATE_TEST_SUITE_P(Tiny, VtermTinyWindowTest, ::testing::ValuesIn(TinyRows()),
                         [](const ::testing::TestParamInfo<TinyRow>& row) { return row.param.name; });

// An answer over several rows, edited at its start, middle and end, with
// every kind of cluster in it.
TEST(VtermTest, AWrappedAnswerOfEveryKindOfCluster) {
  SessionDriver driver(kRows, kCols);
  driver.Start(kPrompt);
  Model model;
  std::string all;
  for (const Cluster& cluster : kClusters) all += cluster.text + " ";
  ASSERT_TRUE(TypesAndShows(driver, model, {"=" + all, "Home", "Right", "Right", "Right", "Right", "BSpace", "Right",
                                            "Right",   "C-w",  "End",   "Left",  "Left",  "M-d",   "=x",     "Home",
                                            "C-k",     "C-_",  "C-_",   "End",   "C-u",   "C-y",   "C-_"}));
  EXPECT_EQ(driver.Finish(), model.text);
}

// An answer taller than the window: the rows around the cursor are shown,
// drawn in place, and nothing above the prompt is touched.
TEST(VtermTest, AnAnswerTallerThanTheWindow) {
  SessionDriver driver(4, 10);
  driver.Start(kPrompt);
  Model model;
  ASSERT_TRUE(TypesAndShows(driver, model,
                            {"=一二三四五六七八九十 abcdefghij 中文中文中文 xyz", "Home", "=Q", "End", "C-w", "Home",
                             "Right", "Right", "C-k", "C-_", "End", "=!"}));
  EXPECT_EQ(driver.Finish(), model.text);
}

// A terminal that reports nothing: typing never waits for it, the table
// serves, it is given up on once, and no report shows up later as text.
TEST(VtermTest, ATerminalThatReportsNothingIsGivenUpOnce) {
  SessionDriver driver(kRows, kCols);
  driver.set_reporting(false);
  driver.Start(kPrompt);
  driver.Type("ab 👨‍👩‍👧");
  driver.Type("\x1b[D");
  driver.Type("x");
  EXPECT_EQ(driver.answer(), "ab x👨‍👩‍👧") << "typing waited";
  driver.Wait(std::chrono::milliseconds(Probe::kReportTimeoutMs));
  EXPECT_TRUE(driver.probe().silent());
  EXPECT_EQ(driver.Finish(), "ab x👨‍👩‍👧");
  // The reports come in late, at the next answer: they are dropped, and
  // nothing more is asked.
  const std::size_t before = driver.written().size();
  driver.Start(kPrompt);
  driver.Type(driver.TakeHeld());
  driver.Type("👩‍💻 y");
  EXPECT_EQ(driver.Finish(), "👩‍💻 y");
  EXPECT_EQ(driver.written().find("\x1b[6n", before), std::string::npos) << "asked again";
}

// Reports over a slow link: typing goes on, and once they are in the screen
// is right.
TEST(VtermTest, ReportsThatComeLateAreDrawnOnce) {
  SessionDriver driver(kRows, kCols);
  driver.set_delay(100ms);
  driver.Start(kPrompt);
  Model model;
  for (const std::string key : {"=ab 👨‍👩‍👧 ", "=c", "Left", "=d"}) {
    model.Edit(key);
    driver.Type(Bytes(key));
    driver.Wait(100ms);
    EXPECT_TRUE(ShowsTheModel(driver, model, key));
  }
  EXPECT_EQ(driver.Finish(), model.text);
}

// Ask nothing where nothing is uncertain.
TEST(VtermTest, AsciiAndCjkAskNothing) {
  SessionDriver driver(kRows, kCols);
  driver.Start(kPrompt);
  driver.Type("abc 中文 한국어 かな，。");
  EXPECT_EQ(driver.Finish(), "abc 中文 한국어 かな，。");
  EXPECT_EQ(driver.written().find("\x1b[6n"), std::string::npos);
  EXPECT_EQ(driver.written().find("\x1b[?2027"), std::string::npos);
}

// East Asian ambiguous characters: one query decides them all.
TEST(VtermTest, OneQueryForEveryAmbiguousCharacter) {
  SessionDriver driver(kRows, kCols);
  driver.Start(kPrompt);
  driver.Type("“引号” … ①§é");
  EXPECT_EQ(driver.Finish(), "“引号” … ①§é");
  const std::string& written = driver.written();
  const std::size_t first = written.find("\x1b[6n");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(written.find("\x1b[6n", first + 1), std::string::npos) << "asked twice";
}

// The oracle catches a wrong width: planted, the rows fail.
TEST(VtermTest, APlantedWrongWidthFailsTheRows) {
  SessionDriver driver(kRows, kCols);
  driver.probe().widths_for_testing().Learn("👍", Certainty::kOwn, 3);
  driver.Start(kPrompt);
  Model model;
  for (const std::string key : {"=a👍b", "Left"}) {
    model.Edit(key);
    driver.Type(Bytes(key));
  }
  EXPECT_FALSE(ShowsTheModel(driver, model, "a👍b Left"));
  EXPECT_FALSE(driver.KnowsEveryWidth());
  driver.Finish();
}

// Where the terminal has grapheme clustering and it is off, it goes on
// while editing and stays on between answers (the editor holds the
// terminal for the whole dialogue), and what was asked before it went on
// is asked again.
TEST(VtermClusteringTest, OnWhileEditingAndAskedAgain) {
  SessionDriver driver(kRows, kCols);
  driver.set_clustering_settable();
  driver.Start(kPrompt);
  Model model;
  for (const std::string key : {"=ab 👨‍👩‍👧", "Left", "=c"}) {
    model.Edit(key);
    driver.Type(Bytes(key));
    EXPECT_TRUE(ShowsTheModel(driver, model, key));
  }
  EXPECT_EQ(driver.Finish(), model.text);
  const std::string first = driver.written();
  const std::size_t on = first.find("\x1b[?2027h");
  ASSERT_NE(on, std::string::npos) << "never switched on";
  EXPECT_TRUE(driver.probe().clustering());
  EXPECT_NE(first.find("\x1b[6n", on), std::string::npos) << "not asked again";
  // Still on for the next answer; asked once.
  driver.Start(kPrompt);
  driver.Type("x");
  EXPECT_EQ(driver.Finish(), "x");
  const std::string second = driver.written().substr(first.size());
  EXPECT_EQ(second.find("\x1b[?2027$p"), std::string::npos);
  EXPECT_EQ(driver.written().find("\x1b[?2027l", on), std::string::npos) << "off between answers";
}

}  // namespace
}  // namespace ccommit
