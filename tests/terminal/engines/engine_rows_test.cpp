// The built binary in real terminal engines, each the oracle for itself: after
// every step of a row, the rows from the subject's prompt down and the cursor
// must be what the same engine draws when `cat` writes the prompt and the
// expected answer into a fresh terminal of the same size; never a width
// written into the test.  Then the message git got.
//
// Rows are made from a table of clusters and a few scenarios (at the end of
// the answer, in its middle, across the margin of a wrapped answer), so that
// a row is a line to add.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "engines/engines.h"
#include "support/fake_git.h"
#include "support/process.h"
#include "support/transcript.h"
#include "unicode/unicode.h"

namespace ccommit::testing::engines {
namespace {

constexpr int kSubject = 2;

// Keys as terminals send them (normal cursor mode).
const std::string kLeft = "\x1b[D", kRight = "\x1b[C", kHome = "\x1b[H", kEnd = "\x1b[F", kBackspace = "\x7f",
                  kDelete = "\x1b[3~", kCtrlW = "\x17", kCtrlK = "\x0b", kCtrlU = "\x15", kCtrlY = "\x19";

// The answer as it should stand: its clusters, and the cursor before
// clusters[cursor].
struct Shown {
  std::vector<std::string> clusters;
  std::size_t cursor = 0;
  std::string text() const {
    std::string out;
    for (const std::string& c : clusters) out += c;
    return out;
  }
};

// "|" marks the cursor; any other part is a cluster, and a part of several
// ASCII characters is that many clusters.
Shown At(std::initializer_list<std::string> parts) {
  Shown shown;
  for (const std::string& part : parts) {
    if (part == "|") {
      shown.cursor = shown.clusters.size();
    } else if (std::all_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      for (char c : part) shown.clusters.emplace_back(1, c);
    } else {
      shown.clusters.push_back(part);
    }
  }
  return shown;
}

struct Step {
  enum Kind { kType, kPaste, kResize } kind = kType;
  std::string keys;  // typed or pasted
  Shown shown;       // what the answer is then
  int cols = 0;      // for kResize
};
Step Type(std::string keys, Shown shown) {
  return {Step::kType, std::move(keys), std::move(shown)};
}
Step Paste(std::string text, Shown shown) {
  return {Step::kPaste, std::move(text), std::move(shown)};
}
Step Resize(int cols, Shown shown) {
  return {Step::kResize, "", std::move(shown), cols};
}

struct Row {
  std::string name;
  std::vector<Step> steps;
  int cols = 40;
  Relay relay = Relay::kDirect;
};

struct Cluster {
  std::string name;
  std::string text;
  bool lone = false;  // a cluster only where nothing comes before it
  // Every scenario; else only at the end (the ambiguous characters are
  // decided all alike: two of them go through every scenario).
  bool everywhere = true;
};

const Cluster kClusters[] = {
    {"Ascii", "w"},
    {"Cjk", "中"},
    {"LeftDoubleQuote", "“"},
    {"RightDoubleQuote", "”", false, false},
    {"LeftSingleQuote", "‘", false, false},
    {"RightSingleQuote", "’", false, false},
    {"Ellipsis", "…", false, false},
    {"EmDash", "—", false, false},
    {"MiddleDot", "·", false, false},
    {"CircledOne", "①"},
    {"Section", "§", false, false},
    {"ThumbsUp", "👍"},
    {"SkinTone", "👍🏽"},
    {"RedHeart", "❤️"},
    {"Family", "👨‍👩‍👧"},
    {"Flag", "🇨🇳"},
    {"LoneAcute", "\u0301", true},
    {"EWithAcute", "e\u0301"},
    {"HangulJamo", "\u1100\u1161\u11A8"},
};

// Typed after a letter, edited around and over.
Row AtTheEnd(const Cluster& k) {
  const std::string c = k.text;
  return {k.name + "AtTheEnd",
          {Type("a" + c, At({"a", c, "|"})), Type(kLeft, At({"a", "|", c})), Type(kRight, At({"a", c, "|"})),
           Type("b", At({"a", c, "b", "|"})), Type(kHome, At({"|", "a", c, "b"})), Type(kEnd, At({"a", c, "b", "|"})),
           Type(kLeft + kBackspace, At({"a", "|", "b"})), Type(c, At({"a", c, "|", "b"}))}};
}

// Inserted, deleted, pasted, cut and put back inside an answer.
Row InTheMiddle(const Cluster& k) {
  const std::string c = k.text;
  return {k.name + "InTheMiddle",
          {Type("xyz" + kLeft + kLeft, At({"x", "|", "yz"})), Type(c, At({"x", c, "|", "yz"})),
           Type(kLeft, At({"x", "|", c, "yz"})), Type(kDelete, At({"x", "|", "yz"})), Paste(c, At({"x", c, "|", "yz"})),
           Type(kEnd + " " + c, At({"x", c, "yz ", c, "|"})), Type(kCtrlW, At({"x", c, "yz ", "|"})),
           Type(kCtrlY, At({"x", c, "yz ", c, "|"})), Type(kCtrlU, At({"|"})),
           Type(kCtrlY, At({"x", c, "yz ", c, "|"})), Type(kLeft + kCtrlK, At({"x", c, "yz ", "|"}))}};
}

// The prompt takes 30 of the 40 columns: the cluster comes at the margin.
Row AcrossTheMargin(const Cluster& k) {
  const std::string c = k.text;
  return {k.name + "AcrossTheMargin",
          {Type("123456789" + c + "xyz", At({"123456789", c, "xyz", "|"})),
           Type(kLeft + kLeft + kLeft, At({"123456789", c, "|", "xyz"})), Type(kLeft, At({"123456789", "|", c, "xyz"})),
           Type(kRight, At({"123456789", c, "|", "xyz"})), Type(kBackspace, At({"123456789", "|", "xyz"})),
           Type(c, At({"123456789", c, "|", "xyz"})), Type(kHome, At({"|", "123456789", c, "xyz"})),
           Type(kEnd, At({"123456789", c, "xyz", "|"})), Resize(41, At({"123456789", c, "xyz", "|"})),
           Resize(40, At({"123456789", c, "xyz", "|"})), Type(kHome + kCtrlK, At({"|"})),
           Type(kCtrlY, At({"123456789", c, "xyz", "|"}))}};
}

// A combining mark with nothing before it.
Row AtTheStart(const Cluster& k) {
  const std::string c = k.text;
  return {k.name + "AtTheStart",
          {Type(c, At({c, "|"})), Type("ab", At({c, "ab", "|"})), Type(kHome, At({"|", c, "ab"})),
           Type(kRight, At({c, "|", "ab"})), Type(kDelete, At({c, "|", "b"})), Type(kLeft, At({"|", c, "b"})),
           Type(kDelete, At({"|", "b"})), Type(c, At({c, "|", "b"})), Type(kEnd, At({c, "b", "|"}))}};
}

// An answer over three rows of CJK and ASCII, edited at both ends.
Row WrappedCjk() {
  const std::string wide = "一二三四五六七八九十一二三四五六七八九十一二三四五";  // 25 characters
  return {"WrappedCjk",
          {Type(wide + "abc", At({wide.substr(0, 24 * 3), "五", "abc", "|"})),
           Type(kHome + "x", At({"x", "|", wide.substr(0, 24 * 3), "五", "abc"})),
           Type(kEnd + kBackspace, At({"x", wide.substr(0, 24 * 3), "五", "ab", "|"})),
           Resize(50, At({"x", wide.substr(0, 24 * 3), "五", "ab", "|"})), Type(kCtrlW, At({"|"})),
           Type(kCtrlY, At({"x", wide.substr(0, 24 * 3), "五", "ab", "|"}))}};
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const Cluster& k : kClusters) {
    if (k.lone) {
      rows.push_back(AtTheStart(k));
      continue;
    }
    rows.push_back(AtTheEnd(k));
    if (!k.everywhere) continue;
    rows.push_back(InTheMiddle(k));
    rows.push_back(AcrossTheMargin(k));
  }
  rows.push_back(WrappedCjk());
  // Over a link that delays every answer 100 ms, and one that loses the
  // cursor position reports: typing never waits, no report is typed.
  for (const Cluster& k : {kClusters[1], kClusters[2], kClusters[11], kClusters[14]}) {
    Row slow = AtTheEnd(k);
    slow.name = k.name + "OverASlowLink";
    slow.relay = Relay::kDelayed;
    rows.push_back(slow);
    Row lossy = AtTheEnd(k);
    lossy.name = k.name + "WhereReportsAreLost";
    lossy.relay = Relay::kDropsCpr;
    rows.push_back(lossy);
  }
  return rows;
}

struct Case {
  std::string engine;
  Row row;
};

// GNU screen is read through its client, which answers in 30 ms (200 ms on a
// busy machine), a dozen calls a step: there, a few rows of each kind.
bool ScreenRuns(const Row& row) {
  static const std::set<std::string> rows = {"AsciiAtTheEnd",    "CjkAcrossTheMargin", "LeftDoubleQuoteAtTheEnd",
                                             "ThumbsUpAtTheEnd", "FamilyAtTheEnd",     "CjkOverASlowLink"};
  return rows.contains(row.name);
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const std::string& engine : EngineNames()) {
    for (const Row& row : Rows()) {
      if (engine.starts_with("screen") && !ScreenRuns(row)) continue;
      cases.push_back({engine, row});
    }
  }
  return cases;
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x20 || c == 0x7f) {
      char hex[8];
      (void)std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Show(const Screen& s) {
  std::ostringstream out;
  out << "cursor " << s.x << "," << s.y << "\n";
  for (std::size_t i = 0; i < s.rows.size(); ++i) out << i << "|" << Printable(s.rows[i]) << "|\n";
  return out.str();
}

class EngineRowTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const EngineInfo info = Info(GetParam().engine);
    if (!info.missing.empty()) GTEST_SKIP() << "needs " << info.missing;
    engine_ = &Get(GetParam().engine);
  }

  // The row where `prompt` starts, the last such, or -1.
  int PromptRow(const Screen& s, const std::string& prompt, int cols) {
    const Screen& drawn = engine_->Draw(prompt, cols, kRows);
    const std::string& start = drawn.rows.at(0);
    for (int row = static_cast<int>(s.rows.size()) - 1; row >= 0; --row) {
      if (s.rows[row].starts_with(start)) return row;
    }
    return -1;
  }

  // The prompt and the first `count` clusters as the editor lays them out:
  // where a cluster whose width this engine gives differs from the editor's
  // table does not fit before the margin, the editor fills the row with
  // spaces and the cluster starts the next one, so that no terminal splits
  // it; the same spaces are written here.  Which clusters those are, the
  // engine says, drawing each alone.  `filled` tells whether the last one
  // was moved so.
  std::string Laid(const Shown& shown, std::size_t count, int cols, bool* filled = nullptr) {
    std::string laid = kPromptList[kSubject];
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& c = shown.clusters[i];
      const bool fill =
          !IsAscii(c) && EngineWidth(c) != UnitWidth(c) && EngineWidth(c) <= cols && EngineWidth(c) > Free(laid, cols);
      if (fill) laid.append(static_cast<std::size_t>(Free(laid, cols)), ' ');
      if (filled) *filled = fill;
      laid += c;
    }
    return laid;
  }

  static bool IsAscii(const std::string& c) {
    return std::all_of(c.begin(), c.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; });
  }

  // The columns the engine draws `cluster` in at the start of a row.
  int EngineWidth(const std::string& cluster) { return engine_->Draw(cluster, 40, kRows).x; }

  // The columns left on the row after `bytes`: none when the cursor waits
  // at the margin, where what comes next wraps.
  int Free(const std::string& bytes, int cols) {
    const Screen& drawn = engine_->Draw(bytes, cols, kRows);
    if (drawn.x < cols - 1) return cols - drawn.x;
    return engine_->Draw(bytes + "x", cols, kRows).y > drawn.y ? 0 : cols - drawn.x;
  }

  // True when the engine draws every cluster of `row` as wide as the
  // editor's table has it: the screen is then the engine's drawing even
  // where the terminal is never heard from.
  bool TableAgrees(const Row& row) {
    for (const Step& step : row.steps) {
      for (const std::string& c : step.shown.clusters) {
        if (!IsAscii(c) && EngineWidth(c) != UnitWidth(c)) return false;
      }
    }
    return true;
  }

  // Checks the screen against the engine's own drawing of the prompt and
  // `shown`; true when it matches.
  bool Matches(const Screen& s, const Shown& shown, int cols, std::string& why) {
    const std::string& prompt = kPromptList[kSubject];
    const int top = PromptRow(s, prompt, cols);
    if (top < 0) {
      why = "no prompt on the screen";
      return false;
    }
    const Screen& full = engine_->Draw(Laid(shown, shown.clusters.size(), cols), cols, kRows);
    std::ostringstream diff;
    for (int i = 0; top + i < static_cast<int>(s.rows.size()); ++i) {
      const std::string expected = i < static_cast<int>(full.rows.size()) ? full.rows[i] : "";
      if (s.rows[top + i] != expected) {
        diff << "row " << top + i << " shows |" << Printable(s.rows[top + i]) << "|, the engine draws |"
             << Printable(expected) << "|\n";
      }
    }
    // Where the engine draws the cluster after the cursor; at the end, where
    // it puts the cursor after the answer (or the next row's start, when the
    // answer ends at the margin).
    const std::string before = Laid(shown, shown.cursor, cols);
    const Screen& upto = engine_->Draw(before, cols, kRows);
    bool filled = false;
    const std::string with_next_text =
        shown.cursor < shown.clusters.size() ? Laid(shown, shown.cursor + 1, cols, &filled) : before + "x";
    const Screen& with_next = engine_->Draw(with_next_text, cols, kRows);
    const bool on_this_row = !filled && with_next.rows.at(upto.y) != upto.rows.at(upto.y);
    std::vector<std::pair<int, int>> places;
    if (on_this_row) places.push_back({upto.x, upto.y});
    if (!on_this_row) places.push_back({0, upto.y + 1});
    if (!on_this_row && shown.cursor == shown.clusters.size()) places.push_back({upto.x, upto.y});
    bool cursor_right = false;
    for (const auto& [x, y] : places) cursor_right = cursor_right || (s.x == x && s.y == top + y);
    if (!cursor_right) {
      diff << "cursor at " << s.x << "," << s.y << ", the engine puts it at " << places[0].first << ","
           << top + places[0].second << "\n";
    }
    why = diff.str();
    return why.empty();
  }

  static constexpr int kRows = 24;
  // Looks at the screen before a step counts as wrong, however long each
  // takes: on a busy machine one look at GNU screen outlasts the deadline.
  static constexpr int kLooks = 3;
  Engine* engine_ = nullptr;
};

// Typing never waits for an answer, as engine_pty's timeline of the relay
// shows: what ccommit writes after a key comes before any answer held back
// since the key was let through; where the reports are lost, within a second
// but once (the one bounded wait of a run).
void ExpectTypingNeverWaited(const std::string& timeline, Relay relay) {
  struct Event {
    long at;
    std::string kind;
  };
  std::vector<Event> events;
  std::istringstream in(timeline);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    Event e;
    if (words >> e.at >> e.kind) events.push_back(e);
  }
  int slow = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind != "K") continue;
    for (std::size_t j = i + 1; j < events.size() && events[j].kind != "K"; ++j) {
      if (events[j].kind == "O") {
        if (events[j].at - events[i].at > 1000000) ++slow;
        break;
      }
      EXPECT_FALSE(relay == Relay::kDelayed && events[j].kind == "F")
          << "a key drawn only once a held answer came, " << (events[j].at - events[i].at) / 1000 << " ms later";
    }
  }
  EXPECT_LE(slow, relay == Relay::kDropsCpr ? 1 : 0) << slow << " keys drawn more than a second after they came";
}

std::string EnvironmentCommand(const FakeGitRun& git, const std::string& after) {
  std::string command = "cd " + Quote(git.spec.cwd.string()) + " && env";
  for (const auto& [name, value] : git.environment()) command += " " + Quote(name + "=" + value);
  command += " LC_ALL=C " + Quote(CcommitBinary()) + after;
  return command;
}

TEST_P(EngineRowTest, DrawsWhatTheEngineDraws) {
  const Case& c = GetParam();
  const Row& row = c.row;
  FakeGitRun git;
  const std::string leftover = git.tmp() + "/../leftover", status = git.tmp() + "/../status";
  const std::string log = git.tmp() + "/../relay.log";
  // After ccommit, what a shell reading the terminal would get (what comes
  // within 0.3 s), and then its exit status.
  const std::string shell = "; s=$?; stty raw -echo min 0 time 3; cat > " + Quote(leftover) + "; echo $s > " +
                            Quote(status + ".tmp") + "; mv " + Quote(status + ".tmp") + " " + Quote(status);
  std::unique_ptr<Session> session = engine_->Start({.command = EnvironmentCommand(git, shell),
                                                     .cols = row.cols,
                                                     .rows = kRows,
                                                     .relay = row.relay,
                                                     .log = row.relay == Relay::kDirect ? "" : log});
  int cols = row.cols;
  // The type and the scope, each once its prompt is on the screen.
  const std::string plain[] = {"1\r", "ui\r"};
  Screen s;
  for (int q = 0; q <= kSubject; ++q) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int looks = 0;
    do {
      s = session->Sync();
    } while (PromptRow(s, kPromptList[q], cols) < 0 &&
             (++looks < kLooks || std::chrono::steady_clock::now() < deadline));
    ASSERT_GE(PromptRow(s, kPromptList[q], cols), 0) << "no prompt " << q << "\n" << Show(s);
    if (q < kSubject) session->Type(plain[q]);
  }
  // Where no report comes back, the table is all the editor has: the screen
  // is checked where the table and the engine agree; elsewhere, that typing
  // goes on, no report becomes text and the message is the answer typed.
  const bool check_screen = row.relay != Relay::kDropsCpr || TableAgrees(row);
  bool failed = !check_screen;
  for (std::size_t i = 0; i < row.steps.size(); ++i) {
    const Step& step = row.steps[i];
    if (step.kind == Step::kType) session->Type(step.keys);
    if (step.kind == Step::kPaste) session->Paste(step.keys);
    if (step.kind == Step::kResize) {
      cols = step.cols;
      session->Resize(cols, kRows);
    }
    // The screen is right once the program has dealt with the keys, and the
    // engine's answers if it asked; a terminal that rewraps its rows after
    // a resize may take a moment longer.
    std::string why;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    bool right = false;
    int looks = 0;
    do {
      s = session->Sync();
      right = failed || Matches(s, step.shown, cols, why);
    } while (!right && (++looks < kLooks || std::chrono::steady_clock::now() < deadline));
    // After the first wrong step the rest is typed all the same, for the
    // message, but not checked: it would only repeat the first.
    if (!right) {
      failed = true;
      ADD_FAILURE() << "step " << i + 1 << " ("
                    << (step.kind == Step::kResize ? "resize to " + std::to_string(cols) : Printable(step.keys))
                    << "), answer " << step.shown.text() << ":\n"
                    << why << Show(s);
    }
  }
  std::size_t typing_ends = 0;
  if (!log.empty() && std::filesystem::exists(log)) typing_ends = ReadFile(log).size();
  // The subject, an empty body, breaking change and issues.
  session->Type("\r\r\r\r");
  for (int i = 0; i < 10 && !std::filesystem::exists(status); ++i) WaitForFile(status);
  ASSERT_TRUE(std::filesystem::exists(status)) << Show(session->Sync());
  EXPECT_EQ(ReadFile(status), "0\n");
  std::string message = git.message();
  while (message.ends_with('\n')) message.pop_back();
  std::string subject = row.steps.back().shown.text();
  while (subject.ends_with(' ')) subject.pop_back();
  EXPECT_EQ(message, "feat(ui): " + subject);
  // No answer of the terminal reached the shell after ccommit.
  EXPECT_EQ(Printable(ReadFile(leftover)), "");
  if (row.relay != Relay::kDirect) ExpectTypingNeverWaited(ReadFile(log).substr(0, typing_ends), row.relay);
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.engine + "_" + info.param.row.name;
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineRowTest, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace ccommit::testing::engines
