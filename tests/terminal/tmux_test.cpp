// The binary in a real terminal emulator: tmux types the keys, shows the
// screen, and git makes the commit.  Each case checks the answer git got,
// a line of the screen, and that the terminal settings came back as they
// were (as `stty -g` reports them).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "process/process.h"
#include "support/hex.h"
#include "support/process.h"
#include "support/transcript.h"

namespace ccommit::testing {
namespace {

using namespace std::chrono_literals;

[[maybe_unused]] constexpr int kType = 0, kScope = 1, kSubject = 2, kBody = 3, kBreakingChange = 4, kCloses = 5;

// One tmux server of its own per test, with a repository holding one
// scoped commit and a staged change.
class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> tmux = LookPath("tmux", std::getenv("PATH"));
    if (!tmux.ok()) GTEST_SKIP() << "needs tmux";
    Result<std::string> git = LookPath("git", std::getenv("PATH"));
    if (!git.ok()) GTEST_SKIP() << "needs git";
    tmux_ = tmux.value();
    git_ = git.value();
    std::filesystem::create_directory(dir_.path() / "repo");
    env_ = IsolatedGitEnv();
    env_.insert({{"HOME", dir_.path().string()}, {"TMUX", std::nullopt}, {"LANG", "C.UTF-8"}});
    Git({"init", "-q", "-b", "main"});
    WriteFile(repo() / "a", "a\n");
    Git({"add", "a"});
    Git({"commit", "-q", "-m", "feat(核心): first"});
    Git({"commit", "-q", "--allow-empty", "-m", "fix(ui)!: second"});
    WriteFile(repo() / "a", "b\n");
    Git({"add", "a"});
  }

  void TearDown() override {
    if (!tmux_.empty()) Tmux({"kill-server"});
  }

  std::filesystem::path repo() const { return dir_.path() / "repo"; }

  ProcessResult Git(std::vector<std::string> args) {
    args.insert(args.begin(), git_);
    return RunProcess({.argv = args, .env = env_, .cwd = repo()});
  }

  ProcessResult Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {tmux_, "-u", "-f", "/dev/null", "-S", dir_ / "socket"});
    return RunProcess({.argv = args, .env = env_});
  }

  // Starts `command` (a shell command line) in a pane `width` columns wide,
  // in a script that records the terminal settings before and after it and
  // its exit status.
  void Start(const std::string& command, int width = 80, int height = 50) {
    WriteFile(dir_ / "run.sh", "cd '" + repo().string() + "' || exit\nulimit -c 0\ntrap : INT QUIT\n" +
                                   "stty -g > ../stty.before\n" + command + "\necho $? > ../status.tmp\n" +
                                   "stty -g > ../stty.after\nmv ../status.tmp ../status\nexec sleep 600\n");
    ProcessResult started = Tmux(
        {"new-session", "-d", "-x", std::to_string(width), "-y", std::to_string(height), "sh " + (dir_ / "run.sh")});
    ASSERT_EQ(started.exit_code(), 0) << started.err;
  }
  // Its own shell, so that the pid it records is ccommit's; no locale.
  static std::string Ccommit(const std::string& environment = "") {
    return "LC_ALL=C " + environment + " sh -c 'echo $$ > ../pid; exec \"$0\"' '" + CcommitBinary() + "'";
  }
  void StartCcommit(int width = 80, const std::string& environment = "") { Start(Ccommit(environment), width); }

  // The cursor as tmux shows it: column, row of the visible screen.
  std::pair<int, int> Cursor() {
    const std::string shown = Tmux({"display", "-p", "-t", "0", "#{cursor_x} #{cursor_y}"}).out;
    const std::size_t space = shown.find(' ');
    if (space == std::string::npos) return {-1, -1};
    return {std::stoi(shown.substr(0, space)), std::stoi(shown.substr(space + 1))};
  }
  bool WaitForCursor(std::pair<int, int> at) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      if (Cursor() == at) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The visible screen alone, a row a line.
  std::string Visible() { return Tmux({"capture-pane", "-p", "-t", "0"}).out; }
  int Count(const std::string& text) {
    const std::string screen = Screen();
    int found = 0;
    for (std::size_t at = 0; (at = screen.find(text, at)) != std::string::npos; at += text.size()) ++found;
    return found;
  }

  std::string Screen() { return Tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "0"}).out; }

  bool WaitForScreen(const std::string& text, int times = 1) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      std::string screen = Screen();
      int found = 0;
      for (std::size_t at = 0; (at = screen.find(text, at)) != std::string::npos; at += text.size()) ++found;
      if (found >= times) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Keys as tmux names them ("Left", "C-a"), "=text" for text, "#hex" for
  // raw bytes, "paste:text" (or "rawpaste:text", line feeds kept) for a bracketed paste, "resize:N" to change the
  // width, "signal:N" to send ccommit a signal, "screen:text" to wait until the screen shows the text (a
  // key that acts once something outside the terminal has answered, as Up and Tab do once `git log` has).
  // "ahead:" before any of them types it ahead of a program that is not reading yet: nothing waits until
  // it has been read, which would never happen.
  void Send(const std::vector<std::string>& keys) {
    for (const std::string& typed : keys) {
      const bool ahead = typed.starts_with("ahead:");
      const std::string key = ahead ? typed.substr(6) : typed;
      if (key.starts_with("=")) {
        Tmux({"send-keys", "-t", "0", "-l", key.substr(1)});
      } else if (key.starts_with("#")) {
        std::vector<std::string> args = {"send-keys", "-t", "0", "-H"};
        for (std::size_t i = 1; i + 1 < key.size(); i += 2) args.push_back(key.substr(i, 2));
        Tmux(args);
      } else if (key.starts_with("paste:") || key.starts_with("rawpaste:")) {
        // tmux turns each LF into CR unless told -r.
        const bool raw = key.starts_with("raw");
        Tmux({"set-buffer", "--", key.substr(raw ? 9 : 6)});
        Tmux({"paste-buffer", raw ? "-pr" : "-p", "-t", "0"});
      } else if (key.starts_with("resize:")) {
        // As a person resizes: after the screen shows what was typed, and
        // types again once it has been drawn at the new width.  tmux
        // rewraps its screen at once but tells the program (the pane's
        // size, SIGWINCH) up to 250 ms later when the pane was resized just
        // before: a key drawn meanwhile is drawn for the old width, and the
        // screen looks drawn all along.
        WaitUntilDrawn();
        Tmux({"resize-window", "-x", key.substr(7)});
        WaitUntilTold(std::stoi(key.substr(7)));
        WaitUntilDrawn();
      } else if (key.starts_with("pause:")) {
        // The pause is what is under test: a lone Escape waits for one.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(key.substr(6))));
      } else if (key.starts_with("screen:")) {
        EXPECT_TRUE(WaitForScreen(key.substr(7))) << "never shown: " << key.substr(7) << "\n" << Screen();
        continue;
      } else if (key.starts_with("signal:")) {
        ::kill(std::stoi(ReadFile(dir_ / "pid")), std::stoi(key.substr(7)));
      } else {
        Tmux({"send-keys", "-t", "0", key});
      }
      // Separate reads, as typing makes them; a burst is one "#" or "=" key.
      if (!ahead) WaitUntilRead();
    }
  }

  // Waits until the screen and the cursor stay as they are for a while.
  void WaitUntilDrawn() {
    std::string last;
    int same = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         same < 3 && std::chrono::steady_clock::now() < deadline;) {
      const std::pair<int, int> at = Cursor();
      const std::string now = Visible() + std::to_string(at.first) + " " + std::to_string(at.second);
      same = now == last ? same + 1 : 0;
      last = now;
      std::this_thread::sleep_for(10ms);
    }
  }

  // The terminal device of the pane, opened once; false when it cannot be.
  bool OpenPaneTty() {
    if (!pane_tty_.valid()) {
      std::string tty = Tmux({"display", "-p", "-t", "0", "#{pane_tty}"}).out;
      while (tty.ends_with('\n')) tty.pop_back();
      pane_tty_ = Fd(::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK));
    }
    return pane_tty_.valid();
  }

  // Waits until the pane's terminal device has `columns` columns: from
  // then on the program finds the new width whenever it looks.
  void WaitUntilTold(int columns) {
    if (!OpenPaneTty()) return;
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      struct winsize size {};
      if (::ioctl(pane_tty_.get(), TIOCGWINSZ, &size) != 0 || size.ws_col == columns) return;
      std::this_thread::sleep_for(2ms);
    }
  }

  // Waits until the program in the pane has read all it was sent: nothing
  // waits in the terminal's input queue, twice in a row (tmux may not have
  // written the key yet the first time).
  void WaitUntilRead() {
    if (!OpenPaneTty()) return;
    int empty = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         empty < 2 && std::chrono::steady_clock::now() < deadline;) {
      int queued = 0;
      if (::ioctl(pane_tty_.get(), FIONREAD, &queued) != 0) return;
      empty = queued == 0 ? empty + 1 : 0;
      std::this_thread::sleep_for(2ms);
    }
  }

  // The exit status the script saw, once ccommit has ended.
  int Status() {
    if (!WaitForFile(dir_ / "status")) {
      for (int i = 0; i < 100 && !std::filesystem::exists(dir_ / "status"); ++i) std::this_thread::sleep_for(100ms);
    }
    if (!std::filesystem::exists(dir_ / "status")) return -1;
    return std::stoi(ReadFile(dir_ / "status"));
  }

  void ExpectTerminalGivenBack() {
    EXPECT_FALSE(ReadFile(dir_ / "stty.before").empty());
    EXPECT_EQ(ReadFile(dir_ / "stty.after"), ReadFile(dir_ / "stty.before"));
  }

  // The last commit's message without the line feeds that end it.
  std::string LastMessage() {
    std::string message = Git({"log", "-1", "--format=%B"}).out;
    while (message.ends_with('\n')) message.pop_back();
    return message;
  }

  ScopedTempDir dir_;
  std::string tmux_;
  std::string git_;
  std::map<std::string, std::optional<std::string>> env_;
  Fd pane_tty_;
};

struct Row {
  const char* name;
  int question;  // where `keys` are typed; the others get plain answers
  std::vector<std::string> keys;
  std::string message;  // the commit message git got
  std::string screen;   // a whole line of the screen (rows joined where they wrapped)
  int width = 80;
};

// The answers typed where a row types nothing of its own.
const std::vector<std::string> kPlain[] = {{"=1", "Enter"}, {"=ui", "Enter"}, {"=s", "Enter"},
                                           {"Enter"},       {"Enter"},        {"Enter"}};

std::string Prompt(int question) {
  return kPromptList[static_cast<std::size_t>(question)];
}

const std::string kWide50 =  // 50 double-width characters: 100 columns
    "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";

class TmuxTableTest : public TmuxTest, public ::testing::WithParamInterface<Row> {};

TEST_P(TmuxTableTest, EditsTheAnswerAndGivesTheTerminalBack) {
  const Row& row = GetParam();
  StartCcommit(row.width);
  for (int q = 0; q < 6; ++q) {
    ASSERT_TRUE(WaitForScreen(Prompt(q))) << Screen();
    Send(q == row.question ? row.keys : kPlain[q]);
  }
  ASSERT_EQ(Status(), 0) << Screen();
  EXPECT_EQ(LastMessage(), row.message);
  const std::string screen = Screen();
  EXPECT_NE(screen.find("\n" + row.screen + "\n"), std::string::npos) << "no line\n"
                                                                      << row.screen << "\non\n"
                                                                      << screen;
  // Each prompt once: nothing drawn twice, nothing asked again.
  for (int q = 1; q < 6; ++q) {
    std::size_t first = screen.find(Prompt(q));
    EXPECT_EQ(screen.find(Prompt(q), first + 1), std::string::npos) << Prompt(q) << "\n" << screen;
  }
  ExpectTerminalGivenBack();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TmuxTableTest,
    ::testing::Values(Row{"CjkBackspaceAndArrows",
                          kScope,
                          {"=核心", "BSpace", "Left", "Left", "=x", "Enter"},
                          "feat(x核): s",
                          Prompt(kScope) + "x核"},
                      Row{"BackspaceOverCombiningMarkTakesTheWholeUnit",
                          kSubject,
                          {"=ae\u0301", "BSpace", "=b", "Enter"},
                          "feat(ui): ab",
                          Prompt(kSubject) + "ab"},
                      Row{"HomeAndEndAsCsi",
                          kSubject,
                          {"=bc", "#1b5b48", "=a", "#1b5b46", "=d", "Enter"},
                          "feat(ui): abcd",
                          Prompt(kSubject) + "abcd"},
                      Row{"HomeAndEndAsSs3",
                          kSubject,
                          {"=bc", "#1b4f48", "=a", "#1b4f46", "=d", "Enter"},
                          "feat(ui): abcd",
                          Prompt(kSubject) + "abcd"},
                      Row{"HomeAndEndAsVt",
                          kSubject,
                          {"=bc", "#1b5b317e", "=a", "#1b5b347e", "=d", "#1b5b377e", "=>", "#1b5b387e", "=<", "Enter"},
                          "feat(ui): >abcd<",
                          Prompt(kSubject) + ">abcd<"},
                      Row{"HomeEndDeleteAsTmuxSendsThem",
                          kSubject,
                          {"=xbc", "Home", "Delete", "=a", "End", "=d", "Enter"},
                          "feat(ui): abcd",
                          Prompt(kSubject) + "abcd"},
                      Row{"ControlKeys",
                          kSubject,
                          {"=b d", "C-a", "=a", "C-e", "=e", "C-b", "C-b", "C-d", "C-f", "C-b", "C-k", "=X", "Enter"},
                          "feat(ui): ab X",
                          Prompt(kSubject) + "ab X"},
                      Row{"KillToStartAndWord",
                          kSubject,
                          {"=gone", "C-u", "=one two three", "C-w", "C-w", "=2 ", "Enter"},
                          "feat(ui): one 2",
                          Prompt(kSubject) + "one 2 "},
                      Row{"WordsByAltAndCtrlArrows",
                          kSubject,
                          {"=one two", "M-b", "=x", "C-Left", "C-Left", "=y", "C-Right", "C-Right", "=z", "Enter"},
                          "feat(ui): yone xtwoz",
                          Prompt(kSubject) + "yone xtwoz"},
                      Row{"KeysThatInsertNothing",
                          kSubject,
                          {"=a", "F1", "F5", "F12", "IC", "PPage", "NPage", "#1b5b3939397e", "#1b5b5b41",
                           "#1b5b3f323568", "C-t", "C-v", "Tab", "Up", "=b", "Enter"},
                          "feat(ui): ab",
                          Prompt(kSubject) + "ab"},
                      Row{"BreakingChangePromptEndsOnTheMargin",
                          kBreakingChange,
                          {"=ab", "Left", "=X", "Enter"},
                          "feat(ui): s\n\nBREAKING CHANGE: aXb",
                          Prompt(kBreakingChange) + "aXb"},
                      Row{"BreakingChangePromptWrapsAtSixty",
                          kBreakingChange,
                          {"=变动ab", "Left", "Left", "Left", "BSpace", "=X", "Enter"},
                          "feat(ui): s\n\nBREAKING CHANGE: X动ab",
                          Prompt(kBreakingChange) + "X动ab",
                          60},
                      Row{"WrappedChineseAnswer",
                          kSubject,
                          {"=" + kWide50, "Home", "=x", "End", "BSpace", "C-b", "C-b", "=y", "Enter"},
                          "feat(ui): x" + kWide50.substr(0, 47 * 3) + "y" + kWide50.substr(47 * 3, 2 * 3),
                          Prompt(kSubject) + "x" + kWide50.substr(0, 47 * 3) + "y" + kWide50.substr(47 * 3, 2 * 3)},
                      Row{"ResizeWhileEditing",
                          kSubject,
                          {"=" + kWide50, "resize:50", "Left", "=z", "resize:80", "End", "=!", "Enter"},
                          "feat(ui): " + kWide50.substr(0, 49 * 3) + "z" + kWide50.substr(49 * 3) + "!",
                          Prompt(kSubject) + kWide50.substr(0, 49 * 3) + "z" + kWide50.substr(49 * 3) + "!"},
                      Row{"PasteIntoTheSubjectIsOneLine",
                          kSubject,
                          {"paste:two\nlines\nhere", "Enter"},
                          "feat(ui): two lines here",
                          Prompt(kSubject) + "two lines here"},
                      Row{"EachPastedLineBreakIsOneSpace",
                          kSubject,
                          {"rawpaste:a\r\nb\rc\nd\te", "Enter"},
                          "feat(ui): a b c d e",
                          Prompt(kSubject) + "a b c d e"},
                      Row{"PasteIntoTheBodyKeepsTheParagraph",
                          kBody,
                          {"rawpaste:first line\nsecond\r\nthird\rlast", "Enter"},
                          "feat(ui): s\n\nfirst line\nsecond\nthird\nlast",
                          "second"},
                      Row{"TabCompletesTheType", kType, {"=fe", "Tab", "Enter"}, "feat(ui): s", Prompt(kType) + "feat"},
                      Row{"UpAndDownRecallScopes",
                          kScope,
                          {"=draft", "Up", "screen:" + Prompt(kScope) + "ui", "Up", "Up", "Down", "Up", "Enter"},
                          "feat(核心): s",
                          Prompt(kScope) + "核心"},
                      Row{"UpThenDownBackToTheDraft",
                          kScope,
                          {"=draft", "Up", "screen:" + Prompt(kScope) + "ui", "Down", "Enter"},
                          "feat(draft): s",
                          Prompt(kScope) + "draft"},
                      Row{"TabCompletesARecalledScope",
                          kScope,
                          {"=核", "Tab", "screen:" + Prompt(kScope) + "核心", "Enter"},
                          "feat(核心): s",
                          Prompt(kScope) + "核心"},
                      Row{"EscapeThenANonAsciiCharacterKeepsIt",
                          kSubject,
                          {"=a", "Escape", "=中", "#1be69687", "=b", "Enter"},
                          "feat(ui): a中文b",
                          Prompt(kSubject) + "a中文b"},
                      Row{"AltWithAnAsciiCharacterKeepsIt",
                          kSubject,
                          {"=a", "M-x", "M-b", "=y", "Enter"},
                          "feat(ui): yax",
                          Prompt(kSubject) + "yax"},
                      Row{"EscapeAloneThenAPauseIsAKeyOfItsOwn",
                          kSubject,
                          {"=a b", "Escape", "pause:400", "=b", "Escape", "pause:400", "=f", "Enter"},
                          "feat(ui): a bbf",
                          Prompt(kSubject) + "a bbf"},
                      Row{"IdeographicSpaceEndsAWordForCtrlW",
                          kSubject,
                          {"=一\u3000二三", "C-w", "=X", "Enter"},
                          "feat(ui): 一\u3000X",
                          Prompt(kSubject) + "一\u3000X"},
                      Row{"CtrlYPutsBackWhatWasCut",
                          kSubject,
                          {"=one two", "C-w", "C-a", "C-y", "=-", "C-e", "C-u", "C-y", "C-y", "Enter"},
                          "feat(ui): two-one two-one",
                          Prompt(kSubject) + "two-one two-one "}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// Answers the type and scope questions and waits for the subject's prompt.
#define REACH_SUBJECT()                           \
  do {                                            \
    ASSERT_TRUE(WaitForScreen(Prompt(kType)));    \
    Send({"=1", "Enter"});                        \
    ASSERT_TRUE(WaitForScreen(Prompt(kScope)));   \
    Send({"=ui", "Enter"});                       \
    ASSERT_TRUE(WaitForScreen(Prompt(kSubject))); \
  } while (0)

// Columns the subject's prompt takes.
constexpr int kSubjectPromptWidth = 30;

TEST_F(TmuxTest, TheCursorStandsWhereTheNextCharacterGoes) {
  StartCcommit();
  REACH_SUBJECT();
  const int row = Cursor().second;
  ASSERT_TRUE(WaitForCursor({kSubjectPromptWidth, row}));
  struct Step {
    std::vector<std::string> keys;
    int col;  // where the cursor is then, on the prompt's row or the next
    int down = 0;
  };
  // 25 double-width characters fill the row after the prompt to its margin.
  const std::vector<Step> steps = {
      {{"=a核"}, kSubjectPromptWidth + 3},
      {{"Left"}, kSubjectPromptWidth + 1},
      {{"Home"}, kSubjectPromptWidth},
      {{"End", "BSpace", "BSpace", "=" + kWide50.substr(0, 25 * 3)}, 80},
      {{"=x"}, 1, 1},
      {{"Left", "Left"}, 78},
      {{"BSpace", "=y"}, 77},
      // At the margin: the next character wraps first.
      {{"End"}, 80},
  };
  for (const Step& step : steps) {
    Send(step.keys);
    EXPECT_TRUE(WaitForCursor({step.col, row + step.down}))
        << step.keys.back() << ": at " << Cursor().first << " " << Cursor().second << "\n"
        << Screen();
  }
}

// 60 numbered lines pasted into the body of a 24-row screen, then edited at
// both ends: the screen shows the edit point, and the history holds each
// line once.
TEST_F(TmuxTest, AnAnswerTallerThanTheScreenScrollsOnce) {
  Start(Ccommit(), 80, 24);
  REACH_SUBJECT();
  Send({"=s", "Enter"});
  ASSERT_TRUE(WaitForScreen(Prompt(kBody)));
  std::string body;
  for (int i = 1; i <= 60; ++i) body += "line" + std::to_string(100 + i) + (i < 60 ? "\n" : "");
  Send({"rawpaste:" + body});
  ASSERT_TRUE(WaitForScreen("line160"));
  ASSERT_TRUE(WaitForCursor({7, 23})) << Cursor().first << " " << Cursor().second << "\n" << Visible();
  Send({"Home"});
  // The answer's first row on the screen's top row, the cursor after the prompt.
  ASSERT_TRUE(WaitForCursor({kSubjectPromptWidth, 0})) << Cursor().first << " " << Cursor().second << "\n" << Visible();
  EXPECT_TRUE(Visible().starts_with(Prompt(kBody) + "line101\n")) << Visible();
  Send({"=x"});
  ASSERT_TRUE(WaitForCursor({kSubjectPromptWidth + 1, 0}));
  EXPECT_TRUE(Visible().starts_with(Prompt(kBody) + "xline101\n")) << Visible();
  Send({"End", "BSpace"});
  ASSERT_TRUE(WaitForCursor({6, 23}));
  EXPECT_NE(Visible().find("\nline16\n"), std::string::npos) << Visible();
  // Cleared, the screen shows as much of the answer as fits, to the cursor.
  Send({"C-l"});
  ASSERT_TRUE(WaitForScreen("line137\n", 2)) << Screen();
  EXPECT_TRUE(Visible().starts_with("line137\n")) << Visible();
  EXPECT_EQ(Cursor(), std::make_pair(6, 23));
  Send({"=0", "Enter"});
  for (int q = kBreakingChange; q < 6; ++q) {
    ASSERT_TRUE(WaitForScreen(Prompt(q))) << Screen();
    Send(kPlain[q]);
  }
  ASSERT_EQ(Status(), 0) << Screen();
  EXPECT_EQ(LastMessage(), "feat(ui): s\n\nx" + body);
  // Each line once as pasted, once more for what Ctrl-L cleared (it copies
  // the screen into the history), never for a redraw.
  const std::string screen = Screen();
  for (int i = 2; i <= 59; ++i) {
    const std::string line = "\nline" + std::to_string(100 + i) + "\n";
    int found = 0;
    for (std::size_t at = 0; (at = screen.find(line, at)) != std::string::npos; at += line.size() - 1) ++found;
    EXPECT_LE(found, 2) << line << screen;
  }
  EXPECT_EQ(Count(Prompt(kBody)), 1) << screen;
}

TEST_F(TmuxTest, CtrlLClearsTheScreenOnceAndDrawsTheAnswerOnce) {
  StartCcommit();
  REACH_SUBJECT();
  Send({"=abc", "Left", "C-l"});
  ASSERT_TRUE(WaitForCursor({kSubjectPromptWidth + 2, 0})) << Visible();
  EXPECT_TRUE(Visible().starts_with(Prompt(kSubject) + "abc\n\n")) << Visible();
  Send({"=d", "End", "=e"});
  ASSERT_TRUE(WaitForCursor({kSubjectPromptWidth + 5, 0})) << Visible();
  EXPECT_TRUE(Visible().starts_with(Prompt(kSubject) + "abdce\n")) << Visible();
  // The copy Ctrl-L put into the history, and the one on the screen.
  EXPECT_EQ(Count(Prompt(kSubject)), 2) << Screen();
}

// A subject that wraps onto a second row, edited on its first: the lines
// above it stay.
TEST_F(TmuxTest, EditingAWrappedAnswerKeepsTheLinesAboveIt) {
  StartCcommit();
  REACH_SUBJECT();
  Send({"=" + kWide50, "Home", "=x", "C-e", "BSpace"});
  ASSERT_TRUE(WaitForScreen(Prompt(kSubject) + "x" + kWide50.substr(0, 49 * 3) + "\n")) << Screen();
  const std::string visible = Visible();
  EXPECT_NE(visible.find("\n" + Prompt(kScope) + "ui\n\n" + Prompt(kSubject) + "x"), std::string::npos) << visible;
}

TEST_F(TmuxTest, APromptEndingOnTheMarginKeepsTheBlankLineAboveIt) {
  StartCcommit();
  REACH_SUBJECT();
  Send({"=s", "Enter", "Enter"});
  ASSERT_TRUE(WaitForScreen(Prompt(kBreakingChange)));
  Send({"=ab", "Left", "=X", "BSpace", "BSpace", "=Y"});
  ASSERT_TRUE(WaitForScreen(Prompt(kBreakingChange) + "Yb\n")) << Screen();
  EXPECT_NE(Screen().find(Prompt(kBody) + "\n\n" + Prompt(kBreakingChange) + "Yb\n"), std::string::npos) << Screen();
}

TEST_F(TmuxTest, TabBetweenScopesSharingAFirstCharacterStopsAtWholeCharacters) {
  Git({"commit", "-q", "-m", "feat(核必): third"});
  WriteFile(repo() / "a", "c\n");
  Git({"add", "a"});
  StartCcommit();
  ASSERT_TRUE(WaitForScreen(Prompt(kType)));
  Send({"=1", "Enter"});
  ASSERT_TRUE(WaitForScreen(Prompt(kScope)));
  Send({"=核", "Tab", "=x", "Enter"});
  ASSERT_TRUE(WaitForScreen(Prompt(kSubject)));
  EXPECT_NE(Screen().find(Prompt(kScope) + "核x\n"), std::string::npos) << Screen();
}

TEST_F(TmuxTest, RecalledScopesReachTheScreenCleaned) {
  Git({"commit", "-q", "-m", "feat(\x1b[?1049h\x1b]0;owned\x07\x1b[31mred): third"});
  WriteFile(repo() / "a", "c\n");
  Git({"add", "a"});
  StartCcommit();
  ASSERT_TRUE(WaitForScreen(Prompt(kType)));
  Send({"=1", "Enter"});
  ASSERT_TRUE(WaitForScreen(Prompt(kScope)));
  Send({"Up"});
  ASSERT_TRUE(WaitForScreen(Prompt(kScope) + "]0;ownedred")) << Screen();
  EXPECT_EQ(Tmux({"display", "-p", "-t", "0", "#{alternate_on}"}).out, "0\n");
  EXPECT_EQ(Tmux({"display", "-p", "-t", "0", "#{pane_title}"}).out.find("owned"), std::string::npos);
  Send({"Enter", "=s", "Enter", "Enter", "Enter", "Enter"});
  ASSERT_EQ(Status(), 0) << Screen();
  EXPECT_EQ(LastMessage(), "feat(]0;ownedred): s");
}

// A git first on PATH whose `log` records its pid and then, with `hang`,
// never answers (within any test's time), or else waits until the test
// releases it; everything else goes to the real git.
class SlowGitLogTest : public TmuxTest {
 protected:
  // `traps` runs in the fake's `git log` before it waits, to set what it
  // ignores.
  void StartWithGitLog(bool hang, const std::string& traps = "") {
    const std::filesystem::path bin = dir_.path() / "bin";
    std::filesystem::create_directory(bin);
    const std::string d = dir_.path().string();
    const std::string wait = hang ? traps + "exec sleep 60\n"
                                  : "i=0\nwhile [ ! -e '" + d +
                                        "/release' ] && [ $i -lt 400 ]; do\n"
                                        "  sleep 0.05; i=$((i+1))\ndone\n";
    WriteFile(bin / "git",
              "#!/bin/sh\nif [ \"$2\" = log ]; then\n  echo $$ > '" + d + "/log.pid.tmp'\n  mv '" + d +
                  "/log.pid.tmp' '" + d + "/log.pid'\n" + wait + "fi\nexec '" + git_ + "' \"$@\"\n",
              true);
    Start(Ccommit("PATH='" + bin.string() + "':\"$PATH\""));
    ASSERT_TRUE(WaitForScreen(Prompt(kType)));
    Send({"=1", "Enter"});
    ASSERT_TRUE(WaitForScreen(Prompt(kScope)));
  }
  // The fake's `git log`, once it has started.
  pid_t LogPid() {
    if (!WaitForFile(dir_.path() / "log.pid")) return -1;
    return static_cast<pid_t>(std::stoi(ReadFile(dir_.path() / "log.pid")));
  }
  void Release() {
    WriteFile(dir_.path() / "release.tmp", "");
    std::filesystem::rename(dir_.path() / "release.tmp", dir_.path() / "release");
  }
};

TEST_F(SlowGitLogTest, KeysAreServedWhileGitLogRunsAndUpActsOnceItAnswers) {
  StartWithGitLog(false);
  Send({"Up", "=abc"});
  const pid_t log = LogPid();
  ASSERT_GT(log, 0);
  ASSERT_TRUE(WaitForScreen(Prompt(kScope) + "abc")) << Screen();
  ASSERT_EQ(::kill(log, 0), 0) << "git log ended before the test released it";
  Send({"BSpace", "BSpace", "BSpace", "Up"});
  WaitUntilDrawn();
  EXPECT_EQ(Screen().find(Prompt(kScope) + "ui"), std::string::npos) << Screen();
  Release();
  ASSERT_TRUE(WaitForScreen(Prompt(kScope) + "ui")) << Screen();
  Send({"Enter", "=s", "Enter", "Enter", "Enter", "Enter"});
  ASSERT_EQ(Status(), 0) << Screen();
  EXPECT_EQ(LastMessage(), "feat(ui): s");
}

TEST_F(SlowGitLogTest, AHangingGitLogNeitherHoldsTheAnswerNorOutlivesIt) {
  StartWithGitLog(true);
  Send({"Up", "=abc"});
  const pid_t log = LogPid();
  ASSERT_GT(log, 0);
  ASSERT_TRUE(WaitForScreen(Prompt(kScope) + "abc")) << Screen();
  Send({"Enter"});
  ASSERT_TRUE(WaitForScreen(Prompt(kSubject))) << Screen();
  // Killed and reaped by the time the next question is asked.
  EXPECT_NE(::kill(log, 0), 0);
  Send({"=s", "Enter", "Enter", "Enter", "Enter"});
  ASSERT_EQ(Status(), 0) << Screen();
  EXPECT_EQ(LastMessage(), "feat(abc): s");
  ExpectTerminalGivenBack();
}

TEST_F(TmuxTest, BracketedPasteIsOffOnceCcommitHasEnded) {
  Start(Ccommit() + "; IFS= read -r line; printf %s \"$line\" > ../pasted.tmp; mv ../pasted.tmp ../pasted");
  REACH_SUBJECT();
  Send({"=s", "Enter", "Enter", "Enter", "Enter"});
  ASSERT_TRUE(WaitForScreen("[main"));
  Send({"paste:plain\n"});
  ASSERT_TRUE(WaitForFile(dir_ / "pasted")) << Screen();
  EXPECT_EQ(ReadFile(dir_ / "pasted"), "plain");
}

TEST_F(TmuxTest, TypedAheadAnswersEachReachTheirQuestion) {
  StartCcommit();
  ASSERT_TRUE(WaitForScreen(Prompt(kType)));
  Send({"#" + Hex("2\rcore\rfix crash\r\r\r\r")});
  ASSERT_EQ(Status(), 0) << Screen();
  EXPECT_EQ(LastMessage(), "fix(core): fix crash");
  EXPECT_NE(Screen().find(Prompt(kSubject) + "fix crash\n\n" + Prompt(kBody) + "\n"), std::string::npos) << Screen();
  ExpectTerminalGivenBack();
}

TEST_F(TmuxTest, AnswersTypedBeforeTheFirstPromptAreKept) {
  // Typed while the terminal still echoes them, before ccommit runs: it
  // starts once they are on the screen.
  Start("while [ ! -e ../go ]; do sleep 0.01; done; LC_ALL=C '" + CcommitBinary() + "'");
  Send({"ahead:#" + Hex("3\rdocs\rtyped early\r\r\r\r")});
  ASSERT_TRUE(WaitForScreen("typed early")) << Screen();
  ASSERT_EQ(Count(Prompt(kType)), 0) << Screen();
  WriteFile(dir_ / "go", "");
  ASSERT_EQ(Status(), 0) << Screen();
  EXPECT_EQ(LastMessage(), "docs(docs): typed early");
  ExpectTerminalGivenBack();
}

TEST_F(TmuxTest, OutsideARepositoryUpAndTabDoNothingAndShowNothing) {
  std::filesystem::create_directory(dir_.path() / "plain");
  Start("cd ../plain && GIT_CEILING_DIRECTORIES='" + dir_.path().string() + "' LC_ALL=C '" + CcommitBinary() + "'");
  ASSERT_TRUE(WaitForScreen(Prompt(kType)));
  Send({"=1", "Enter"});
  ASSERT_TRUE(WaitForScreen(Prompt(kScope)));
  Send({"=x", "Up", "Tab", "Up", "Down", "=y", "Enter"});
  ASSERT_TRUE(WaitForScreen(Prompt(kSubject)));
  const std::string screen = Screen();
  EXPECT_NE(screen.find(Prompt(kScope) + "xy\n\n" + Prompt(kSubject)), std::string::npos) << screen;
  EXPECT_EQ(screen.find("fatal"), std::string::npos) << screen;
}

TEST_F(TmuxTest, CtrlDOnAnEmptyRequiredAnswerEndsInput) {
  StartCcommit();
  ASSERT_TRUE(WaitForScreen(Prompt(kType)));
  Send({"=1", "Enter"});
  ASSERT_TRUE(WaitForScreen(Prompt(kScope)));
  Send({"=ab", "C-d", "C-a", "C-d", "C-d", "C-d"});
  EXPECT_EQ(Status(), 1) << Screen();
  EXPECT_NE(Screen().find(Prompt(kScope) + "\n" + kInputEnded + "\n"), std::string::npos) << Screen();
  EXPECT_EQ(LastMessage(), "fix(ui)!: second");
  ExpectTerminalGivenBack();
}

struct SignalRow {
  const char* name;
  std::string key;
  int status;  // as the shell reports it
};

class TmuxSignalTest : public TmuxTest, public ::testing::WithParamInterface<SignalRow> {};

// With the cursor on the first of the answer's two rows: what the shell
// writes next comes below the whole answer.
TEST_P(TmuxSignalTest, EndsByTheSignalWithTheTerminalGivenBack) {
  Start(Ccommit() + "; s=$?; echo after $s; (exit $s)");
  ASSERT_TRUE(WaitForScreen(Prompt(kType)));
  Send({"=1", "Enter"});
  ASSERT_TRUE(WaitForScreen(Prompt(kScope)));
  Send({"=" + kWide50, "Home"});
  ASSERT_TRUE(WaitForCursor({kSubjectPromptWidth, Cursor().second}));
  Send({GetParam().key});
  EXPECT_EQ(Status(), GetParam().status) << Screen();
  // The shell may say how it ended ("Terminated") first.
  const std::string screen = Screen();
  const std::size_t answer = screen.find(Prompt(kScope) + kWide50 + "\n");
  EXPECT_NE(answer, std::string::npos) << screen;
  EXPECT_NE(screen.find("\nafter " + std::to_string(GetParam().status) + "\n", answer), std::string::npos) << screen;
  EXPECT_EQ(LastMessage(), "fix(ui)!: second");
  ExpectTerminalGivenBack();
}

INSTANTIATE_TEST_SUITE_P(Signals, TmuxSignalTest,
                         ::testing::Values(SignalRow{"CtrlC", "C-c", 128 + SIGINT},
                                           SignalRow{"CtrlBackslash", "C-\\", 128 + SIGQUIT},
                                           SignalRow{"Term", "signal:" + std::to_string(SIGTERM), 128 + SIGTERM},
                                           SignalRow{"Hup", "signal:" + std::to_string(SIGHUP), 128 + SIGHUP}),
                         [](const ::testing::TestParamInfo<SignalRow>& row) { return std::string(row.param.name); });

TEST_F(TmuxTest, CtrlZAndFgFromAnInteractiveShellLoseNothing) {
  Start(
      "env -i PATH=\"$PATH\" HOME=\"$HOME\" TERM=\"$TERM\" PS1='$ ' GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null "
      "GIT_AUTHOR_NAME=a GIT_AUTHOR_EMAIL=a@b GIT_COMMITTER_NAME=c GIT_COMMITTER_EMAIL=c@d bash --norc --noprofile -i");
  ASSERT_TRUE(WaitForScreen("$ "));
  Send({"=stty -g > ../shell.before", "Enter"});
  ASSERT_TRUE(WaitForFile(dir_ / "shell.before"));
  Send({"=" + CcommitBinary(), "Enter"});
  ASSERT_TRUE(WaitForScreen(Prompt(kType)));
  Send({"=1", "Enter"});
  ASSERT_TRUE(WaitForScreen(Prompt(kScope)));
  Send({"=半个", "Left", "C-z"});
  ASSERT_TRUE(WaitForScreen("Stopped")) << Screen();
  Send({"=stty -g > ../shell.stopped", "Enter"});
  ASSERT_TRUE(WaitForFile(dir_ / "shell.stopped"));
  Send({"=fg", "Enter"});
  ASSERT_TRUE(WaitForScreen(Prompt(kScope) + "半个", 2)) << Screen();
  Send({"=x", "Enter"});
  for (int q = kSubject; q < 6; ++q) {
    ASSERT_TRUE(WaitForScreen(Prompt(q))) << Screen();
    Send(kPlain[q]);
  }
  ASSERT_TRUE(WaitForScreen("feat(半x个): s\n")) << Screen();
  Send({"=stty -g > ../shell.after", "Enter"});
  ASSERT_TRUE(WaitForFile(dir_ / "shell.after")) << Screen();
  EXPECT_EQ(LastMessage(), "feat(半x个): s");
  EXPECT_EQ(ReadFile(dir_ / "shell.stopped"), ReadFile(dir_ / "shell.before"));
  EXPECT_EQ(ReadFile(dir_ / "shell.after"), ReadFile(dir_ / "shell.before"));
}

// Under a shell that leaves the terminal as the stopped job left it (sh with
// job control, not bash, which puts its own settings back): the settings
// seen while ccommit is stopped are the ones it gave back.
// Twice, the second time with keys typed in the same burst as Ctrl-Z.
TEST_F(TmuxTest, CtrlZGivesTheTerminalBackWhileStopped) {
  const std::string stopped = "stty -g > ../stty.tmp; mv ../stty.tmp ../stty.stopped";
  Start("set -m\nLC_ALL=C '" + CcommitBinary() + "'\n" + stopped + "1\nfg > /dev/null\n" + stopped +
        "2\nfg > /dev/null");
  ASSERT_TRUE(WaitForScreen(Prompt(kType)));
  Send({"=1", "Enter"});
  ASSERT_TRUE(WaitForScreen(Prompt(kScope)));
  Send({"=" + kWide50.substr(0, 45 * 3) + "半个", "Left", "C-z"});
  ASSERT_TRUE(WaitForFile(dir_ / "stty.stopped1"));
  EXPECT_EQ(ReadFile(dir_ / "stty.stopped1"), ReadFile(dir_ / "stty.before"));
  // Below the whole answer, whatever the shell wrote; fg drew it anew.
  ASSERT_TRUE(WaitForScreen(Prompt(kScope) + kWide50.substr(0, 45 * 3) + "半个\n", 2)) << Screen();
  Send({"#" + Hex("y\x1az")});
  ASSERT_TRUE(WaitForFile(dir_ / "stty.stopped2"));
  EXPECT_EQ(ReadFile(dir_ / "stty.stopped2"), ReadFile(dir_ / "stty.before"));
  ASSERT_TRUE(WaitForScreen(Prompt(kScope) + kWide50.substr(0, 45 * 3) + "半yz个\n")) << Screen();
  Send({"C-a", "C-k", "=半个", "Left", "=x", "Enter"});
  for (int q = kSubject; q < 6; ++q) {
    ASSERT_TRUE(WaitForScreen(Prompt(q))) << Screen();
    Send(kPlain[q]);
  }
  ASSERT_EQ(Status(), 0) << Screen();
  EXPECT_EQ(LastMessage(), "feat(半x个): s");
  ExpectTerminalGivenBack();
}

TEST_F(TmuxTest, OutputToAFileGetsThePlainReader) {
  Start("LC_ALL=C '" + CcommitBinary() + "' > ../out.txt");
  ASSERT_TRUE(WaitForFile(dir_ / "out.txt"));
  Send({"=1", "Enter", "=ui", "Enter", "=a", "Left", "=b", "Enter", "Enter", "Enter", "Enter"});
  ASSERT_EQ(Status(), 0) << Screen();
  std::string out = ReadFile(dir_ / "out.txt");
  // The terminal echoed the keys, and the escape sequence went into the
  // answer as typed: nothing of the editor's ran, and only git's summary of
  // the commit shows it.
  EXPECT_EQ(out.substr(0, out.find("[main")).find("\x1b"), std::string::npos) << out;
  EXPECT_NE(out.find(Prompt(kSubject) + "\n" + Prompt(kBody) + "\n"), std::string::npos) << out;
  EXPECT_NE(LastMessage().find("feat(ui): a\x1b"), std::string::npos) << LastMessage();
}

TEST_F(TmuxTest, DumbTerminalGetsThePlainReader) {
  StartCcommit(80, "TERM=dumb");
  ASSERT_TRUE(WaitForScreen(Prompt(kType)));
  Send({"=1", "Enter", "=ui", "Enter", "=a", "Left", "=b", "Enter", "Enter", "Enter", "Enter"});
  ASSERT_EQ(Status(), 0) << Screen();
  EXPECT_NE(LastMessage().find("feat(ui): a\x1b"), std::string::npos) << LastMessage();
  EXPECT_EQ(ReadFile(dir_ / "stty.after"), ReadFile(dir_ / "stty.before"));
}

// Grapheme clusters, each typed whole: Backspace takes the whole cluster, and
// Left, Right and Delete step over it.
const std::string kFamily = "👨‍👩‍👧";

INSTANTIATE_TEST_SUITE_P(
    Clusters, TmuxTableTest,
    ::testing::Values(
        Row{"BackspaceAfterSkinTone",
            kSubject,
            {"=a👍🏽", "BSpace", "=b", "Enter"},
            "feat(ui): ab",
            Prompt(kSubject) + "ab"},
        Row{"BackspaceAfterZwjSequence",
            kSubject,
            {"=a" + kFamily, "BSpace", "=b", "Enter"},
            "feat(ui): ab",
            Prompt(kSubject) + "ab"},
        Row{"BackspaceAfterFlag", kSubject, {"=a🇨🇳", "BSpace", "=b", "Enter"}, "feat(ui): ab", Prompt(kSubject) + "ab"},
        Row{"BackspaceAfterALoneIndicatorKeepsTheFlag",
            kSubject,
            {"=a🇨🇳🇨", "BSpace", "=b", "Enter"},
            "feat(ui): a🇨🇳b",
            Prompt(kSubject) + "a🇨🇳b"},
        Row{"BackspaceAfterEmojiSelector",
            kSubject,
            {"=a❤️", "BSpace", "=b", "Enter"},
            "feat(ui): ab",
            Prompt(kSubject) + "ab"},
        Row{"BackspaceAfterKeycap",
            kSubject,
            {"=a1️⃣", "BSpace", "=b", "Enter"},
            "feat(ui): ab",
            Prompt(kSubject) + "ab"},
        Row{"BackspaceAfterTagSequence",
            kSubject,
            {"=a🏴󠁧󠁢󠁥󠁮󠁧󠁿", "BSpace", "=b", "Enter"},
            "feat(ui): ab",
            Prompt(kSubject) + "ab"},
        Row{"BackspaceAfterHangulJamo",
            kSubject,
            {"=a\u1100\u1161\u11A8", "BSpace", "=b", "Enter"},
            "feat(ui): ab",
            Prompt(kSubject) + "ab"},
        Row{"BackspaceAfterGraveOverA",
            kSubject,
            {"=xa\u0300", "BSpace", "=b", "Enter"},
            "feat(ui): xb",
            Prompt(kSubject) + "xb"},
        Row{"LeftTwiceThenALetterKeepsTheZwjSequence",
            kSubject,
            {"=a" + kFamily + "b", "Left", "Left", "=x", "Enter"},
            "feat(ui): ax" + kFamily + "b",
            Prompt(kSubject) + "ax" + kFamily + "b"},
        Row{"RightOverAZwjSequence",
            kSubject,
            {"=a" + kFamily + "b", "Home", "Right", "Right", "=y", "Enter"},
            "feat(ui): a" + kFamily + "yb",
            Prompt(kSubject) + "a" + kFamily + "yb"},
        Row{"DeleteTakesTheWholeFlag",
            kSubject,
            {"=a🇨🇳🇺🇸b", "Home", "Right", "Delete", "=c", "Enter"},
            "feat(ui): ac🇺🇸b",
            Prompt(kSubject) + "ac🇺🇸b"},
        Row{"AltDDeletesTheWordAfterTheCursor",
            kSubject,
            {"=one " + kFamily + "two three", "M-b", "M-b", "M-d", "C-e", "C-y", "Enter"},
            "feat(ui): one  three" + kFamily + "two",
            Prompt(kSubject) + "one  three" + kFamily + "two"},
        Row{"CtrlUnderscoreUndoesEditsOneByOne",
            kSubject,
            {"=one " + kFamily, "C-w", "=x", "#1f", "#1f", "=!", "Enter"},
            "feat(ui): one " + kFamily + "!",
            Prompt(kSubject) + "one " + kFamily + "!"}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

struct CursorRow {
  const char* name;
  std::string text;  // typed as the subject
  int width = 80;
  // Through a relay that tells ccommit the terminal has grapheme clustering
  // (mode 2027), and counts its questions about widths.
  bool clustering = false;
};

// The cursor after typing clusters stands where tmux itself puts the next
// character after the same prompt and text: printed by cat into a pane of
// the same width, it is the oracle, not the editor's own arithmetic.
class TmuxCursorTest : public TmuxTest, public ::testing::WithParamInterface<CursorRow> {
 protected:
  void TearDown() override {
    if (!tmux_.empty()) Oracle({"kill-server"});
    TmuxTest::TearDown();
  }

  std::string Cursor() { return Tmux({"display", "-p", "-t", "0", "#{cursor_x} #{cursor_y}"}).out; }

  // A tmux server of its own, so that the test's pane stays the current one.
  ProcessResult Oracle(std::vector<std::string> args) {
    args.insert(args.begin(), {tmux_, "-u", "-f", "/dev/null", "-S", dir_ / "oracle-socket"});
    return RunProcess({.argv = args, .env = env_});
  }

  // Where tmux leaves the cursor after drawing `text` from the top-left
  // corner of an empty pane `width` columns wide, as "x y".
  std::string DrawnByTmux(const std::string& text, int width) {
    static int count = 0;
    const std::string name = "oracle" + std::to_string(++count);
    WriteFile(dir_ / name, text);
    // The title changes once the text is drawn: the cursor is final then.
    ProcessResult started = Oracle({"new-session", "-d", "-s", name, "-x", std::to_string(width), "-y", "50",
                                    "cat '" + (dir_ / name) + "'; printf '\\033]2;drawn\\033\\\\'; exec sleep 600"});
    EXPECT_EQ(started.exit_code(), 0) << started.err;
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      if (Oracle({"display", "-p", "-t", name + ":", "#{pane_title}"}).out == "drawn\n") {
        return Oracle({"display", "-p", "-t", name + ":", "#{cursor_x} #{cursor_y}"}).out;
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "tmux never drew " << text;
    return "";
  }

  // Where the editor's cursor should be: tmux's own place for the prompt and
  // `text`, moved down to the row the prompt starts on.
  std::string Expected(const std::string& text, int width) {
    const std::string oracle = DrawnByTmux(Prompt(kSubject) + text, width);
    const std::string rows = Tmux({"capture-pane", "-p", "-t", "0"}).out;
    int row = 0;
    for (std::size_t at = 0; at < rows.size() && !std::string_view(rows).substr(at).starts_with(Prompt(kSubject));
         at = rows.find('\n', at) + 1, ++row) {
      if (rows.find('\n', at) == std::string::npos) return "no prompt on screen:\n" + rows;
    }
    const std::size_t space = oracle.find(' ');
    return oracle.substr(0, space) + " " + std::to_string(row + std::stoi(oracle.substr(space + 1))) + "\n";
  }

  // True once the cursor stands at `expected`, within a few seconds.
  bool WaitForCursor(const std::string& expected) {
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
      if (Cursor() == expected) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

TEST_P(TmuxCursorTest, StandsWhereTheNextCharacterGoes) {
  const CursorRow& row = GetParam();
  if (row.clustering) {
    Start("REPORT_RELAY_CLUSTERING=1 REPORT_RELAY_ASKED=../asked '" + std::string(CCOMMIT_REPORT_RELAY) + "' 0 env " +
              Ccommit(),
          row.width);
  } else {
    StartCcommit(row.width);
  }
  for (int q = kType; q < kSubject; ++q) {
    ASSERT_TRUE(WaitForScreen(Prompt(q))) << Screen();
    Send(kPlain[q]);
  }
  ASSERT_TRUE(WaitForScreen(Prompt(kSubject))) << Screen();
  // Home and End make the editor redraw from where it thinks the prompt is.
  const std::pair<std::string, std::string> steps[] = {
      {"=" + row.text, row.text}, {"Home", ""}, {"End", row.text}, {"=Z", row.text + "Z"}};
  for (const auto& [key, before_cursor] : steps) {
    Send({key});
    const std::string expected = Expected(before_cursor, row.width);
    EXPECT_TRUE(WaitForCursor(expected)) << "after " << key << " cursor at " << Cursor() << "tmux puts it at "
                                         << expected << Screen();
  }
  Send({"Enter"});
  for (int q = kBody; q < 6; ++q) {
    ASSERT_TRUE(WaitForScreen(Prompt(q))) << Screen();
    Send(kPlain[q]);
  }
  ASSERT_EQ(Status(), 0) << Screen();
  EXPECT_EQ(LastMessage(), "feat(ui): " + row.text + "Z");
  // Nothing above the answer was written over.
  const std::string screen = Screen();
  EXPECT_NE(screen.find("\n" + Prompt(kScope) + "ui\n\n" + Prompt(kSubject) + row.text + "Z\n"), std::string::npos)
      << screen;
  ExpectTerminalGivenBack();
  // The only cluster of the row that is not plain text: asked about.
  if (row.clustering) {
    EXPECT_NE(ReadFile(dir_ / "asked"), "0\n") << "never asked the terminal";
  }
}

std::string Repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

INSTANTIATE_TEST_SUITE_P(Clusters, TmuxCursorTest,
                         ::testing::Values(CursorRow{"FifteenTechnologists", Repeated("👨‍💻", 15)},
                                           CursorRow{"FamiliesOverThreeRows", Repeated(kFamily, 70)},
                                           CursorRow{"SkinTonesWrapBetweenTheirCells", Repeated("👍🏽", 30), 39},
                                           CursorRow{"FlagsWrapBetweenTheirIndicators", "x" + Repeated("🇨🇳", 40), 37},
                                           CursorRow{"MarksAndWideCharacters", Repeated("e\u0301中\u0300", 40)},
                                           CursorRow{"HangulJamo", Repeated("\u1100\u1161\u11A8\u1100\u1161", 30)},
                                           CursorRow{"MixedClusters",
                                                     Repeated("a❤️中👩🏽‍💻1️⃣🇨🇳", 12), 60},
                                           // A skin tone or a selector after a base that is no emoji, and
                                           // a skin tone with no base at all.
                                           CursorRow{"SkinToneAfterAnIdeographClustered", "中🏽", 80, true},
                                           CursorRow{"SelectorAfterAnIdeographClustered", "中\uFE0F", 80, true},
                                           CursorRow{"ALoneSkinToneClustered", "🏽", 80, true}),
                         [](const ::testing::TestParamInfo<CursorRow>& row) { return std::string(row.param.name); });

struct RecallSignalRow {
  const char* name;
  std::string traps;  // what the hanging `git log` ignores
  int signal;
};

class RecallEndsWithCcommitTest : public SlowGitLogTest, public ::testing::WithParamInterface<RecallSignalRow> {};

// A signal that ends ccommit while a recall's `git log` hangs ends that
// `git log` too, also one that ignores the signal: nothing is left running.
TEST_P(RecallEndsWithCcommitTest, NoGitLogOutlivesCcommit) {
  StartWithGitLog(true, GetParam().traps);
  Send({"Up", "=abc"});
  const pid_t log = LogPid();
  ASSERT_GT(log, 0);
  ASSERT_TRUE(WaitForScreen(Prompt(kScope) + "abc")) << Screen();
  Send({"signal:" + std::to_string(GetParam().signal)});
  EXPECT_EQ(Status(), 128 + GetParam().signal) << Screen();
  bool gone = false;
  for (auto deadline = std::chrono::steady_clock::now() + 5s; !gone && std::chrono::steady_clock::now() < deadline;) {
    gone = Gone(log);
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "git log " << log << " still runs";
  if (!gone) ::kill(log, SIGKILL);
  ExpectTerminalGivenBack();
}

INSTANTIATE_TEST_SUITE_P(Signals, RecallEndsWithCcommitTest,
                         ::testing::Values(RecallSignalRow{"Term", "", SIGTERM}, RecallSignalRow{"Hup", "", SIGHUP},
                                           RecallSignalRow{"Int", "", SIGINT}, RecallSignalRow{"Alrm", "", SIGALRM},
                                           RecallSignalRow{"TermThatGitLogIgnores", "trap '' TERM HUP INT\n", SIGTERM},
                                           RecallSignalRow{"HupThatGitLogIgnores", "trap '' TERM HUP INT\n", SIGHUP}),
                         [](const ::testing::TestParamInfo<RecallSignalRow>& row) {
                           return std::string(row.param.name);
                         });

// Ctrl-Z and fg while git runs (here: a pre-commit hook that waits): the
// terminal is the shell's then, and stays so once ccommit has ended, echo
// and line editing on, bracketed paste off.
TEST_F(TmuxTest, CtrlZAndFgWhileGitRunsLeaveTheTerminalAsItWas) {
  WriteFile(repo() / ".git/hooks/pre-commit",
            "#!/bin/sh\n: > ../hook.tmp; mv ../hook.tmp ../hook\n"
            "while [ ! -e ../release ]; do sleep 0.02; done\n",
            true);
  const std::string stopped = "stty -g > ../stty.tmp; mv ../stty.tmp ../stty.stopped\n";
  Start("set -m\nLC_ALL=C '" + CcommitBinary() + "'\n" + stopped +
        "fg > /dev/null; s=$?\nIFS= read -r line; printf %s \"$line\" > ../pasted.tmp; mv ../pasted.tmp ../pasted\n"
        "(exit $s)");
  REACH_SUBJECT();
  Send({"=s", "Enter", "Enter", "Enter", "Enter"});
  ASSERT_TRUE(WaitForFile(dir_ / "hook")) << Screen();
  Send({"C-z"});
  ASSERT_TRUE(WaitForFile(dir_ / "stty.stopped")) << Screen();
  EXPECT_EQ(ReadFile(dir_ / "stty.stopped"), ReadFile(dir_ / "stty.before"));
  WriteFile(dir_ / "release", "");
  ASSERT_TRUE(WaitForScreen("[main")) << Screen();
  Send({"paste:plain\n"});
  ASSERT_TRUE(WaitForFile(dir_ / "pasted")) << Screen();
  EXPECT_EQ(ReadFile(dir_ / "pasted"), "plain");
  ASSERT_EQ(Status(), 0) << Screen();
  EXPECT_EQ(LastMessage(), "feat(ui): s");
  ExpectTerminalGivenBack();
}

// In a body taller than the screen, an edit at the start of the screen's
// top row: every row shows its own line, where the terminal itself puts
// the same lines.
TEST_F(TmuxTest, AnEditAtTheStartOfTheTopRowKeepsEveryRowInPlace) {
  Start(Ccommit(), 80, 24);
  REACH_SUBJECT();
  Send({"=s", "Enter"});
  ASSERT_TRUE(WaitForScreen(Prompt(kBody)));
  std::string body;
  for (int i = 1; i <= 60; ++i) body += "line" + std::to_string(100 + i) + (i < 60 ? "\n" : "");
  Send({"rawpaste:" + body});
  ASSERT_TRUE(WaitForCursor({7, 23})) << Visible();
  // Word by word back to the start of the top row's line.
  std::vector<std::string> back(24, "M-b");
  Send(back);
  ASSERT_TRUE(WaitForCursor({0, 0})) << Cursor().first << " " << Cursor().second << "\n" << Visible();
  // What the screen shows: the last 24 lines, the top one edited.
  const auto expected = [](const std::string& top) {
    std::string rows = top + "\n";
    for (int i = 138; i <= 160; ++i) rows += "line" + std::to_string(i) + "\n";
    return rows;
  };
  Send({"=x"});
  ASSERT_TRUE(WaitForCursor({1, 0})) << Visible();
  EXPECT_EQ(Visible(), expected("xline137"));
  Send({"Left", "Delete"});
  ASSERT_TRUE(WaitForCursor({0, 0})) << Visible();
  EXPECT_EQ(Visible(), expected("line137"));
  Send({"Delete"});
  WaitUntilDrawn();
  EXPECT_EQ(Visible(), expected("ine137"));
  Send({"End", "Enter", "Enter", "Enter"});
  ASSERT_EQ(Status(), 0) << Screen();
  std::string edited = body;
  edited.erase(edited.find("line137"), 1);
  EXPECT_EQ(LastMessage(), "feat(ui): s\n\n" + edited);
}

// Tab between 核心 and 核必 stops after 核: the scope git gets is that
// character whole and what was typed after it, whatever the screen shows
// of broken bytes.
TEST_F(TmuxTest, TabBetweenScopesSharingAFirstCharacterCommitsWholeCharacters) {
  Git({"commit", "-q", "-m", "feat(核必): third"});
  WriteFile(repo() / "a", "c\n");
  Git({"add", "a"});
  StartCcommit();
  ASSERT_TRUE(WaitForScreen(Prompt(kType)));
  Send({"=1", "Enter"});
  ASSERT_TRUE(WaitForScreen(Prompt(kScope)));
  Send({"=核", "Tab", "=x", "Enter"});
  for (int q = kSubject; q < 6; ++q) {
    ASSERT_TRUE(WaitForScreen(Prompt(q))) << Screen();
    Send(kPlain[q]);
  }
  ASSERT_EQ(Status(), 0) << Screen();
  EXPECT_EQ(Hex(LastMessage()), Hex("feat(核x): s"));
}

// Through a relay that holds the terminal's cursor reports back, as a slow
// link does (tmux answers for itself at once), or drops them: typing and
// the answers are as on any terminal, and no report reaches the shell that
// reads the terminal after ccommit.
class TmuxReportTest : public TmuxTest {
 protected:
  void StartRelayed(const std::string& delay) {
    Start("REPORT_RELAY_ASKED=../asked '" + std::string(CCOMMIT_REPORT_RELAY) + "' " + delay +
          " sh -c 'trap : INT QUIT; LC_ALL=C \"$0\"; s=$?; " +
          "stty raw -echo min 0 time 5; cat > ../leftover; exit $s' '" + CcommitBinary() + "'");
  }
  std::string Leftover() {
    EXPECT_TRUE(WaitForFile(dir_ / "leftover"));
    return ReadFile(dir_ / "leftover");
  }
};

// The first question at the last answer: ccommit waits for its answer
// before it gives the terminal back.
TEST_F(TmuxReportTest, ReportsLateByAHundredMillisecondsNeverReachTheShell) {
  StartRelayed("100");
  for (int q = kType; q < kCloses; ++q) {
    ASSERT_TRUE(WaitForScreen(Prompt(q))) << Screen();
    Send(kPlain[q]);
  }
  ASSERT_TRUE(WaitForScreen(Prompt(kCloses)));
  // Enter long before the answer to the question about the family comes.
  Send({"=#1 " + kFamily, "Enter"});
  ASSERT_EQ(Status(), 0) << Screen();
  EXPECT_EQ(LastMessage(), "feat(ui): s\n\nCloses fix #1 " + kFamily);
  EXPECT_EQ(Leftover(), "");
  EXPECT_EQ(Screen().find("R\n"), std::string::npos) << Screen();
  ExpectTerminalGivenBack();
}

TEST_F(TmuxReportTest, CtrlCWithAReportStillToComeLeavesNoneForTheShell) {
  StartRelayed("150");
  ASSERT_TRUE(WaitForScreen(Prompt(kType)));
  Send({"=1", "Enter"});
  ASSERT_TRUE(WaitForScreen(Prompt(kScope)));
  Send({"=a" + kFamily, "C-c"});
  EXPECT_EQ(Status(), 128 + SIGINT) << Screen();
  EXPECT_EQ(Leftover(), "");
  EXPECT_EQ(LastMessage(), "fix(ui)!: second");
  ExpectTerminalGivenBack();
}

TEST_F(TmuxReportTest, ATerminalThatNeverAnswersCostsOneWait) {
  StartRelayed("never");
  ASSERT_TRUE(WaitForScreen(Prompt(kType)));
  Send({"=1", "Enter", "=ui", "Enter"});
  ASSERT_TRUE(WaitForScreen(Prompt(kSubject)));
  const auto started = std::chrono::steady_clock::now();
  Send({"=a" + kFamily + "b", "Left", "=c", "Enter"});
  ASSERT_TRUE(WaitForScreen(Prompt(kBody)));
  const auto first = std::chrono::steady_clock::now() - started;
  EXPECT_GE(first, 250ms) << "no wait for the answer";
  // Asked nothing more, so waited for nothing more: the family's one
  // question was the run's last.
  Send({"=👍🏽 ❤️", "Enter"});
  ASSERT_TRUE(WaitForScreen(Prompt(kBreakingChange)));
  Send({"Enter", "Enter"});
  ASSERT_EQ(Status(), 0) << Screen();
  ASSERT_TRUE(WaitForFile(dir_ / "asked"));
  EXPECT_EQ(ReadFile(dir_ / "asked"), "1\n") << "cursor position requests";
  EXPECT_EQ(LastMessage(), "feat(ui): a" + kFamily + "cb\n\n👍🏽 ❤️");
  EXPECT_EQ(Leftover(), "");
  ExpectTerminalGivenBack();
}

}  // namespace
}  // namespace ccommit::testing
