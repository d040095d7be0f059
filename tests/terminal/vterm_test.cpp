// The editor's drawing in libvterm (the engine of vim's and neovim's
// terminals), in process: the editor runs on one end of a pseudo-terminal,
// libvterm draws what comes out of the other and answers the editor's
// questions, as a terminal does.  The oracle is libvterm itself: after
// every row's keys, the screen and the cursor must be what libvterm draws
// for the prompt and the expected text, the text as a plain model of the
// keys has it.  No width is written here: where a cluster is, and how wide,
// is libvterm's to say.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/base.h"
#include "terminal/layout.h"
#include "terminal/terminal.h"
#include "terminal/widths.h"

namespace ccommit {
namespace {

using namespace std::chrono_literals;

std::string Utf8(std::uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// One libvterm terminal.
class Engine {
 public:
  Engine(int rows, int cols) : rows_(rows), cols_(cols) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &Engine::OnOutput, this);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Engine() { vterm_free(vt_); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void Feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  // What the terminal answered (cursor reports, DECRQM), taken once.
  std::string TakeAnswers() { return std::exchange(answers_, {}); }
  VTermPos Cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  void Resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
  }
  int cols() const { return cols_; }
  // The code point drawn at (row, col), 0 for none.
  std::uint32_t At(int row, int col) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, {row, col}, &cell);
    return cell.chars[0];
  }

  // Each row's characters, blank cells as spaces, trailing blanks dropped.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int row = 0; row < rows_; ++row) {
      std::string line;
      for (int col = 0; col < cols_; ++col) {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen_, {row, col}, &cell);
        if (cell.chars[0] == 0xFFFFFFFF) continue;  // the second half of a wide cell
        if (cell.chars[0] == 0) {
          line += ' ';
          continue;
        }
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) line += Utf8(cell.chars[i]);
        if (cell.width == 2) line += "\x01";  // so that a wide cell never reads as a narrow one
      }
      while (line.ends_with(' ')) line.pop_back();
      rows.push_back(line);
    }
    return rows;
  }

  std::string Dump() const {
    std::string out;
    for (const std::string& row : Rows()) {
      std::string shown;
      for (char c : row) {
        if (c != '\x01') shown += c;
      }
      out += "|" + shown + "|\n";
    }
    const VTermPos cursor = Cursor();
    return out + "cursor " + std::to_string(cursor.row) + " " + std::to_string(cursor.col) + "\n";
  }

 private:
  static void OnOutput(const char* bytes, std::size_t size, void* self) {
    static_cast<Engine*>(self)->answers_.append(bytes, size);
  }

  VTerm* vt_;
  VTermScreen* screen_;
  std::string answers_;
  int rows_;
  int cols_;
};

// How libvterm draws `text` after `prompt` from the top-left corner, with
// the cursor before the unit at `cursor`: the engine's drawing of the
// expected screen.  Where the editor breaks a row itself (a cluster whose
// width the terminal said differs from the table's does not fit before the
// margin: the editor fills the row with spaces and the cluster starts the
// next one, so that no terminal splits it), the same spaces are written
// here; which clusters those are, libvterm says, drawing each alone.
struct Expected {
  std::vector<std::string> rows;
  VTermPos cursor{};
  std::string dump;
};

std::uint32_t FirstCodePoint(std::string_view unit) {
  char32_t cp = 0;
  return DecodeUtf8(unit, cp) > 0 ? cp : 0xFFFD;
}

Expected Draw(int rows, int cols, const std::string& prompt, const std::string& text, std::size_t cursor) {
  Engine engine(rows, cols);
  engine.Feed(prompt);
  Expected expected;
  bool placed = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t next = NextUnit(text, at);
    const std::string unit = text.substr(at, next - at);
    VTermPos start = engine.Cursor();
    // The cursor waits at the margin after a row filled to it.
    const bool margin = start.col == cols - 1 && engine.At(start.row, start.col) != 0;
    if (unit != "\n" && !margin) {
      // libvterm's width of the unit, drawn alone.
      Engine alone(1, 4 * static_cast<int>(unit.size()) + 4);
      alone.Feed(unit);
      const int width = alone.Cursor().col;
      const int free = cols - start.col;
      if (width != UnitWidth(unit) && width <= cols && width > free) {
        engine.Feed(std::string(static_cast<std::size_t>(free), ' '));
        start = engine.Cursor();
      }
    }
    const bool at_margin = start.col == cols - 1 && engine.At(start.row, start.col) != 0;
    engine.Feed(unit == "\n" ? std::string("\r\n") : unit);
    if (at == cursor) {
      placed = true;
      expected.cursor = start;
      // The unit's first cell: where the cursor was, or the next row's start.
      if (unit != "\n" && (at_margin || engine.At(start.row, start.col) != FirstCodePoint(unit))) {
        expected.cursor = {start.row + 1, 0};
      }
    }
    at = next;
  }
  if (!placed) expected.cursor = engine.Cursor();
  expected.rows = engine.Rows();
  expected.dump = engine.Dump();
  return expected;
}

// The editor on a pseudo-terminal, in a thread of its own, and libvterm on
// the other end.
class Harness {
 public:
  Harness(int rows, int cols, std::string prompt) : engine_(rows, cols), prompt_(std::move(prompt)) {
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    editor_ = std::make_unique<Editor>(slave_, slave_, nullptr);
  }
  ~Harness() {
    if (thread_.joinable()) {
      Close();
      thread_.join();
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  bool ok() const { return editor_ != nullptr; }
  Engine& engine() { return engine_; }
  // Whether the engine's answers go back to the editor, and after how long.
  void set_answering(bool answering) { answering_ = answering; }
  void set_delay(std::chrono::milliseconds delay) { delay_ = delay; }
  // Answers DECRQM for mode 2027 as a terminal that has it, reset.
  void set_clustering_settable() { clustering_settable_ = true; }

  // Writes the prompt as the caller does, and starts editing an answer.
  void Start(bool keep_breaks = false) {
    WriteAll(slave_, prompt_);
    done_ = false;
    question_.prompt = prompt_;
    question_.keep_pasted_line_breaks = keep_breaks;
    thread_ = std::thread([this] {
      tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
      status_ = editor_->ReadLine(question_, answer_);
      done_ = true;
    });
    while (tid_ == 0) std::this_thread::sleep_for(100us);
    Settle();
  }

  // Types `keys` and waits until the editor has drawn what they do.
  void Type(const std::string& keys) {
    std::size_t done = 0;
    const std::size_t written = written_.size();
    const long switches = Switches();
    while (done < keys.size()) {
      const ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
      Pump();
    }
    Delivered(written, switches);
    Settle();
  }

  // What is written to a pseudo-terminal's master reaches the other end a
  // little later: until then the editor may sleep with nothing to read.
  // Waits until it has come: the editor has it to read, or has drawn since
  // `written`, or has gone back to sleep since `switches`.
  void Delivered(std::size_t written, long switches) {
    for (const auto deadline = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < deadline && written_.size() == written;) {
      int queued = 0;
      ::ioctl(slave_, FIONREAD, &queued);
      if (queued > 0 || (Switches() != switches && Sleeping())) break;
      std::this_thread::sleep_for(100us);
      Read();
    }
  }

  // How often the editor's thread has gone to sleep.
  long Switches() const {
    std::ifstream status("/proc/self/task/" + std::to_string(tid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
    }
    return -1;
  }

  void Resize(int rows, int cols) {
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(master_, TIOCSWINSZ, &size);
    engine_.Resize(rows, cols);
    // Not the pseudo-terminal's controlling process: the signal comes from here.
    ::kill(::getpid(), SIGWINCH);
    Settle();
  }

  // The dialogue is over: the editor gives the terminal back.
  void ReleaseTerminal() {
    editor_->ReleaseTerminal();
    Settle();
  }

  // Enter, and the answer the editor returned.
  std::string Finish() {
    Type("\r");
    thread_.join();
    Settle();
    tid_ = 0;
    return answer_;
  }

  // Waits until the editor sleeps with nothing left to read, and nothing
  // is left to draw or answer.
  void Settle() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (int quiet = 0; quiet < 3 && std::chrono::steady_clock::now() < deadline;) {
      const bool busy = Pump();
      int queued = 0;
      ::ioctl(slave_, FIONREAD, &queued);
      quiet = !busy && queued == 0 && (done_ || Sleeping()) && (!answering_ || held_.empty()) ? quiet + 1 : 0;
      std::this_thread::sleep_for(quiet > 0 ? 1ms : 100us);
    }
  }

  // The bytes the editor wrote, all of them.
  const std::string& written() const { return written_; }
  // Answers held back (not answering), or not yet due (a delay).
  std::string TakeHeld() {
    std::string held;
    for (const auto& [due, bytes] : held_) held += bytes;
    held_.clear();
    return held;
  }
  void Answer(const std::string& bytes) { WriteAll(master_, bytes); }

 private:
  void Close() {
    // Hang up: the editor sees the end of its terminal.
    ::close(master_);
    master_ = -1;
  }

  // True when the editor waits in poll(2) for its terminal: not merely
  // asleep (a lock, a page), but done with what it had.
  bool Sleeping() const {
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid_) + "/syscall");
    long number = -1;
    if (syscall >> number) {
#ifdef SYS_poll
      if (number == SYS_poll) return true;
#endif
      return number == SYS_ppoll;
    }
    std::ifstream stat("/proc/self/task/" + std::to_string(tid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'S';
  }

  // Moves what the editor wrote to the engine, and the engine's answers
  // back; true when anything moved.
  bool Read() {
    bool moved = false;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      moved = true;
      written_.append(buffer, static_cast<std::size_t>(n));
      engine_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    return moved;
  }

  bool Pump() {
    bool moved = Read();
    std::string answers = engine_.TakeAnswers();
    if (clustering_settable_) {
      const std::string unknown = "\x1b[?2027;0$y";
      for (std::size_t at; (at = answers.find(unknown)) != std::string::npos;) {
        answers.replace(at, unknown.size(), "\x1b[?2027;2$y");
      }
    }
    if (!answers.empty()) {
      held_.push_back({std::chrono::steady_clock::now() + delay_, answers});
      moved = true;
    }
    if (answering_) {
      while (!held_.empty() && held_.front().first <= std::chrono::steady_clock::now()) {
        const std::size_t written = written_.size();
        const long switches = Switches();
        WriteAll(master_, held_.front().second);
        held_.erase(held_.begin());
        Delivered(written, switches);
        moved = true;
      }
    }
    return moved || (answering_ && !held_.empty());
  }

  Engine engine_;
  std::string prompt_;
  int master_ = -1;
  int slave_ = -1;
  std::unique_ptr<Editor> editor_;
  PromptOptions question_;
  std::thread thread_;
  std::atomic<pid_t> tid_ = 0;
  std::atomic<bool> done_ = false;
  ReadStatus status_ = ReadStatus::kLine;
  std::string answer_;
  std::string written_;
  bool answering_ = true;
  bool clustering_settable_ = false;
  std::chrono::milliseconds delay_{0};
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> held_;
};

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
::testing::AssertionResult ShowsTheModel(Harness& harness, const Model& model, const std::string& after) {
  const Expected expected = Draw(kRows, harness.engine().cols(), kPrompt, model.text, model.cursor);
  const VTermPos cursor = harness.engine().Cursor();
  if (harness.engine().Rows() == expected.rows && cursor.row == expected.cursor.row &&
      cursor.col == expected.cursor.col) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "after " << after << " the editor shows\n"
                                       << harness.engine().Dump() << "libvterm draws the text as\n"
                                       << expected.dump << "expected cursor " << expected.cursor.row << " "
                                       << expected.cursor.col;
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
    // libvterm (0.1.4) does not rewrap its rows on a resize, where the
    // editor redraws as if it had (as tmux, xterm and VTE do): only an
    // answer of one row is the same either way (AllRows).
    {"Wider", {"resize:26"}},
    {"WiderThenEdit", {"resize:26", "Left", "=Q", "End"}},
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
        if (std::string_view(keys.name).starts_with("Wider") && std::string_view(place.name).starts_with("Margin")) {
          continue;
        }
        rows.push_back({std::string(cluster.name) + "_" + place.name + "_" + keys.name, cluster.text, &place, &keys});
      }
    }
  }
  return rows;
}

bool HaveTerminal() {
  return ::access("/dev/ptmx", R_OK | W_OK) == 0;
}

class VtermTableTest : public ::testing::TestWithParam<DrawingRow> {};

TEST_P(VtermTableTest, ShowsWhatLibvtermDrawsForTheText) {
  if (!HaveTerminal()) GTEST_SKIP() << "needs a pseudo-terminal";
  const DrawingRow& row = GetParam();
  // Each row learns the widths anew, from its own questions.
  ForgetWidths();
  Harness harness(kRows, kCols, kPrompt);
  ASSERT_TRUE(harness.ok());
  harness.Start();
  Model model;
  std::vector<std::string> keys(1, "=");
  keys[0].append(row.place->text(row.cluster));
  keys.insert(keys.end(), row.place->to_cursor.begin(), row.place->to_cursor.end());
  for (std::string key : row.keys->keys) {
    if (key == "paste:<>") key.replace(6, 2, row.cluster).append("z");
    keys.push_back(std::move(key));
  }
  std::string typed;
  for (const std::string& key : keys) {
    model.Edit(key);
    if (key.starts_with("resize:")) {
      harness.Resize(kRows, std::stoi(key.substr(7)));
    } else {
      harness.Type(Bytes(key));
    }
    typed.append(key).append(" ");
    ASSERT_TRUE(ShowsTheModel(harness, model, typed));
  }
  const std::string answer = harness.Finish();
  EXPECT_EQ(answer, model.text);
}

INSTANTIATE_TEST_SUITE_P(Clusters, VtermTableTest, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<DrawingRow>& row) { return row.param.name; });

// An answer over several rows, edited at its start, middle and end, with
// every kind of cluster in it.
TEST(VtermTest, AWrappedAnswerOfEveryKindOfCluster) {
  if (!HaveTerminal()) GTEST_SKIP() << "needs a pseudo-terminal";
  ForgetWidths();
  Harness harness(kRows, kCols, kPrompt);
  ASSERT_TRUE(harness.ok());
  harness.Start();
  Model model;
  std::string all;
  for (const Cluster& cluster : kClusters) all += cluster.text + " ";
  const std::vector<std::string> keys = {"=" + all, "Home", "Right", "Right", "Right", "Right", "BSpace", "Right",
                                         "Right",   "C-w",  "End",   "Left",  "Left",  "M-d",   "=x",     "Home",
                                         "C-k",     "C-_",  "C-_",   "End",   "C-u",   "C-y",   "C-_"};
  std::string typed;
  for (const std::string& key : keys) {
    model.Edit(key);
    harness.Type(Bytes(key));
    typed += key + " ";
    ASSERT_TRUE(ShowsTheModel(harness, model, typed));
  }
  EXPECT_EQ(harness.Finish(), model.text);
}

// A terminal that answers nothing: typing never waits for it, the table
// serves, and no answer shows up later as text.
TEST(VtermTest, ATerminalThatAnswersNothingCostsOneWait) {
  if (!HaveTerminal()) GTEST_SKIP() << "needs a pseudo-terminal";
  ForgetWidths();
  Harness harness(kRows, kCols, kPrompt);
  ASSERT_TRUE(harness.ok());
  harness.set_answering(false);
  harness.Start();
  const auto started = std::chrono::steady_clock::now();
  harness.Type("ab 👨‍👩‍👧");
  harness.Type("\x1b[D");
  harness.Type("x");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms) << "typing waited";
  const auto enter = std::chrono::steady_clock::now();
  EXPECT_EQ(harness.Finish(), "ab x👨‍👩‍👧");
  const auto waited = std::chrono::steady_clock::now() - enter;
  EXPECT_GE(waited, 250ms) << "no wait for the answers still out";
  EXPECT_LT(waited, 1s);
  // The answers come in late, at the next answer: they are dropped, and
  // nothing more is asked, nor waited for.
  const std::size_t before = harness.written().size();
  harness.Start();
  harness.Answer(harness.TakeHeld());
  harness.Type("👩‍💻 y");
  const auto second = std::chrono::steady_clock::now();
  EXPECT_EQ(harness.Finish(), "👩‍💻 y");
  EXPECT_LT(std::chrono::steady_clock::now() - second, 200ms);
  EXPECT_EQ(harness.written().find("\x1b[6n", before), std::string::npos) << "asked again";
}

// Answers over a slow link: typing goes on, and once they are in the screen
// is right.
TEST(VtermTest, AnswersThatComeLateAreDrawnOnce) {
  if (!HaveTerminal()) GTEST_SKIP() << "needs a pseudo-terminal";
  ForgetWidths();
  Harness harness(kRows, kCols, kPrompt);
  ASSERT_TRUE(harness.ok());
  harness.set_delay(100ms);
  harness.Start();
  Model model;
  for (const std::string key : {"=ab 👨‍👩‍👧 ", "=c", "Left", "=d"}) {
    const auto typed = std::chrono::steady_clock::now();
    model.Edit(key);
    harness.Type(Bytes(key));
    EXPECT_TRUE(ShowsTheModel(harness, model, key));
    (void)typed;
  }
  EXPECT_EQ(harness.Finish(), model.text);
}

// Ask nothing where nothing is uncertain.
TEST(VtermTest, AsciiAndCjkAskNothing) {
  if (!HaveTerminal()) GTEST_SKIP() << "needs a pseudo-terminal";
  ForgetWidths();
  Harness harness(kRows, kCols, kPrompt);
  ASSERT_TRUE(harness.ok());
  harness.Start();
  harness.Type("abc 中文 한국어 かな，。");
  EXPECT_EQ(harness.Finish(), "abc 中文 한국어 かな，。");
  EXPECT_EQ(harness.written().find("\x1b[6n"), std::string::npos);
  EXPECT_EQ(harness.written().find("\x1b[?2027"), std::string::npos);
}

// East Asian ambiguous characters: one question decides them all.
TEST(VtermTest, OneQuestionForEveryAmbiguousCharacter) {
  if (!HaveTerminal()) GTEST_SKIP() << "needs a pseudo-terminal";
  ForgetWidths();
  Harness harness(kRows, kCols, kPrompt);
  ASSERT_TRUE(harness.ok());
  harness.Start();
  harness.Type("“引号” … ①§é");
  EXPECT_EQ(harness.Finish(), "“引号” … ①§é");
  const std::string& written = harness.written();
  const std::size_t first = written.find("\x1b[6n");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(written.find("\x1b[6n", first + 1), std::string::npos) << "asked twice";
}

// The oracle catches a wrong width: planted, the rows fail.
TEST(VtermTest, APlantedWrongWidthFailsTheRows) {
  if (!HaveTerminal()) GTEST_SKIP() << "needs a pseudo-terminal";
  ForgetWidths();
  Learn("👍", Certainty::kOwn, 3);
  Harness harness(kRows, kCols, kPrompt);
  ASSERT_TRUE(harness.ok());
  harness.Start();
  Model model;
  for (const std::string key : {"=a👍b", "Left"}) {
    model.Edit(key);
    harness.Type(Bytes(key));
  }
  EXPECT_FALSE(ShowsTheModel(harness, model, "a👍b Left"));
  harness.Finish();
  ForgetWidths();
}

// Where the terminal has grapheme clustering and it is off, it goes on
// while editing, stays on between answers (the editor holds the terminal
// for the whole dialogue), goes off when the terminal is given back, and
// what was asked before it went on is asked again.  Last of the plain
// tests: once on, it stays so for the rest of the process, as for the rest
// of a run.
TEST(VtermClusteringTest, OnWhileEditingAndGivenBack) {
  if (!HaveTerminal()) GTEST_SKIP() << "needs a pseudo-terminal";
  ForgetWidths();
  Harness harness(kRows, kCols, kPrompt);
  ASSERT_TRUE(harness.ok());
  harness.set_clustering_settable();
  harness.Start();
  Model model;
  for (const std::string key : {"=ab 👨‍👩‍👧", "Left", "=c"}) {
    model.Edit(key);
    harness.Type(Bytes(key));
    EXPECT_TRUE(ShowsTheModel(harness, model, key));
  }
  EXPECT_EQ(harness.Finish(), model.text);
  const std::string first = harness.written();
  const std::size_t on = first.find("\x1b[?2027h");
  ASSERT_NE(on, std::string::npos) << "never switched on";
  EXPECT_NE(first.find("\x1b[6n", on), std::string::npos) << "not asked again";
  // Still on for the next answer; asked once.
  harness.Start();
  harness.Type("x");
  EXPECT_EQ(harness.Finish(), "x");
  const std::string second = harness.written().substr(first.size());
  EXPECT_EQ(second.find("\x1b[?2027$p"), std::string::npos);
  EXPECT_EQ(harness.written().find("\x1b[?2027l", on), std::string::npos) << "off between answers";
  harness.ReleaseTerminal();
  EXPECT_NE(harness.written().find("\x1b[?2027l", on), std::string::npos) << "not given back";
}

}  // namespace
}  // namespace ccommit
