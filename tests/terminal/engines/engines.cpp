/*
 * Gives each named terminal engine one interface: xterm.js and VTE through a driver child process
 * that speaks a line protocol, and GNU screen through its command-line client. Get builds an
 * engine from kKnown on first use, and Start makes a Session that runs the command under
 * engine_pty. Type, Paste and Resize feed the session, and Sync returns what the engine shows as a
 * Screen. The DriverEngine's sessions all share its one pair of sockets and its read buffer, and
 * each call is one request line answered by one line. Engine::Draw caches DrawAfresh results by
 * size and bytes.
 */
#include "engines/engines.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/hex.h"
#include "support/process.h"

namespace ccommit::testing::engines {
namespace {

using namespace std::chrono_literals;

// Turns each pair of hex digits into one byte, so "4142" gives the two bytes 0x41 and 0x42; an odd
// trailing digit is skipped by the loop test, and a pair that is not hex makes std::stoi throw.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Splits on any run of whitespace; a blank line gives an empty vector, which Sync checks for.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A program on PATH, or empty.
std::string OnPath(const std::string& name) {
  // With PATH unset the stream is empty, so nothing is tried and the result is empty.
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty PATH entry stands for the current directory, as shells treat it.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Every channel here is a socket: a peer gone is an error, not SIGPIPE.
bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // Short writes continue from `done`; EINTR is retried, while any other error or a zero return
    // reports failure.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads a line from `fd` (into `buffer`, which keeps what follows it);
// throws after `limit` or at end of file.
std::string ReadLine(int fd, std::string& buffer, std::chrono::milliseconds limit, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A line left over from an earlier read is returned before any waiting, so one large read can
    // serve several calls.
    const std::size_t end = buffer.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return line;
    }
    // The remaining time is recomputed on each pass, so several partial reads together still wait
    // at most `limit`.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error(what + ": no answer in time");
    pollfd p{fd, POLLIN, 0};
    // A poll timeout or interruption goes back to the top, where the deadline check ends the wait.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    // A read error (n < 0) is neither thrown nor kept; the loop simply polls again.
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) throw std::runtime_error(what + ": ended");
    if (n > 0) buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Returns the child's pid to the parent, or -1 if fork fails; only the child runs the lines after
// the first return.
pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int in, int out) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // A negative descriptor leaves that standard stream as inherited.
  if (in >= 0) ::dup2(in, 0);
  if (out >= 0) ::dup2(out, 1);
  ::closefrom(3);
  // The entries overwrite or add to the inherited environment; nothing else is removed.
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  // execvp searches PATH for args[0]; if it fails the child exits with 127.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// kDirect adds no option; for example kDelayed with log "t" gives {"--delay-answers", "100",
// "--log", "t"}.
std::vector<std::string> RelayOptions(const StartSpec& spec) {
  std::vector<std::string> options;
  if (spec.relay == Relay::kDelayed) options.insert(options.end(), {"--delay-answers", "100"});
  if (spec.relay == Relay::kDropsCpr) options.push_back("--drop-cpr");
  if (!spec.log.empty()) options.insert(options.end(), {"--log", spec.log});
  return options;
}

// A driver's `screen ID ENDED STATUS X Y N ROW...`.
Screen Parse(const std::string& line) {
  const std::vector<std::string> words = Split(line);
  // The first 80 characters of a bad answer go into the error.
  if (words.size() < 7 || words[0] != "screen") throw std::runtime_error("engine driver: " + line.substr(0, 80));
  Screen screen;
  screen.ended = words[2] == "1";
  screen.status = std::stoi(words[3]);
  screen.x = std::stoi(words[4]);
  screen.y = std::stoi(words[5]);
  const int n = std::stoi(words[6]);
  // Row words start at index 7, and substr(1) drops the leading 'x'; for "screen 1 0 -1 3 0 2 x41
  // x" this gives x 3, y 0 and rows {"A", ""}. A row word that is absent becomes an empty row.
  for (int i = 0; i < n; ++i) {
    screen.rows.push_back(7 + i < static_cast<int>(words.size()) ? Unhex(words[7 + i].substr(1)) : "");
  }
  return screen;
}

// xterm.js and VTE: a driver program hosts the terminals, one per session,
// and speaks a line protocol (tests/terminal/engines/xterm/driver.mjs); each row comes
// as x and its hex, so that an empty one is a word too.
class DriverEngine : public Engine {
 public:
  // The child reads its stdin from to[0] and writes its stdout to from[1]; the parent keeps to[1]
  // for writing and from[0] for reading.
  DriverEngine(std::vector<std::string> argv, std::string mode) : mode_(std::move(mode)) {
    int to[2], from[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, to) != 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, from) != 0) {
      throw std::runtime_error("socketpair");
    }
    pid_ = Spawn(argv, {}, to[0], from[1]);
    ::close(to[0]);
    ::close(from[1]);
    in_ = to[1];
    out_ = from[0];
  }
  // Closing in_ first ends the driver's input; it then gets up to 200 × 10 ms = 2 s to exit before
  // SIGKILL, and it is reaped either way.
  ~DriverEngine() override {
    ::close(in_);
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    ::close(out_);
  }

  // Requests are strictly sequential on one channel, so each answer belongs to the line just sent;
  // buffer_ carries any bytes that followed it.
  std::string Call(const std::string& line, std::chrono::milliseconds limit = 60s) {
    if (!WriteAll(in_, line + "\n")) throw std::runtime_error("driver gone");
    return ReadLine(out_, buffer_, limit, "driver, for " + line.substr(0, 40));
  }

  std::unique_ptr<Session> Start(const StartSpec& spec) override;

  const std::string& mode() const { return mode_; }

 protected:
  // The driver writes the bytes into a fresh terminal itself, saving a
  // process or two for each of the many drawings a row asks for.
  Screen DrawAfresh(const std::string& bytes, int cols, int rows) override {
    // The driver gets the size, the width mode and the bytes as one hex word, and answers with a
    // screen line.
    return Parse(Call("draw " + std::to_string(cols) + " " + std::to_string(rows) + " " + mode_ + " " + Hex(bytes)));
  }

 private:
  std::string mode_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  // Only ever incremented, so each session of this engine gets a distinct id, even after others
  // close.
  int sessions_ = 0;
  friend class DriverSession;
};

class DriverSession : public Session {
 public:
  // Each word of the engine_pty command line is sent as hex, so spaces inside the shell command or
  // an empty argument still travel as one word.
  DriverSession(DriverEngine& engine, const StartSpec& spec) : engine_(engine) {
    id_ = std::to_string(++engine.sessions_);
    std::vector<std::string> argv = {EnginePty(), "--control-fd",           "3", "--cols", std::to_string(spec.cols),
                                     "--rows",    std::to_string(spec.rows)};
    for (const std::string& option : RelayOptions(spec)) argv.push_back(option);
    argv.insert(argv.end(), {"--", "/bin/sh", "-c", spec.command});
    std::string line =
        "open " + id_ + " " + std::to_string(spec.cols) + " " + std::to_string(spec.rows) + " " + engine.mode();
    for (const std::string& arg : argv) {
      line += ' ';
      line += Hex(arg);
    }
    Expect(engine_.Call(line), "opened");
  }
  // Errors are swallowed because a destructor must not throw, for example when the driver has
  // already gone.
  ~DriverSession() override {
    try {
      engine_.Call("close " + id_);
    } catch (const std::exception&) {
    }
  }
  void Type(const std::string& keys) override { Expect(engine_.Call("keys " + id_ + " " + Hex(keys)), "ok"); }
  void Paste(const std::string& text) override { Expect(engine_.Call("paste " + id_ + " " + Hex(text)), "ok"); }
  void Resize(int cols, int rows) override {
    Expect(engine_.Call("resize " + id_ + " " + std::to_string(cols) + " " + std::to_string(rows)), "ok");
  }
  Screen Sync() override { return Parse(engine_.Call("sync " + id_)); }

 private:
  // Only the answer's prefix is checked, so text after the expected word is ignored.
  static void Expect(const std::string& answer, const std::string& word) {
    if (!answer.starts_with(word)) throw std::runtime_error("engine driver: " + answer);
  }
  DriverEngine& engine_;
  std::string id_;
};

std::unique_ptr<Session> DriverEngine::Start(const StartSpec& spec) {
  return std::make_unique<DriverSession>(*this, spec);
}

// GNU screen: a session of its own for each program, attached to a display
// of ours (an engine_pty that throws what screen draws away, so that the
// window follows its size), driven with -X and read with hardcopy and -Q.
class ScreenEngine : public Engine {
 public:
  // The directory is keyed by pid and cjkwidth setting, so the two screen engines and other test
  // programs each get their own; remove_all clears anything left by an earlier process with the
  // same pid.
  explicit ScreenEngine(bool cjkwidth) {
    dir_ = std::filesystem::temp_directory_path() /
           ("ccommit-screen-" + std::to_string(::getpid()) + "-" + (cjkwidth ? "on" : "off"));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "sockets");
    // screen refuses a socket directory that others can access.
    std::filesystem::permissions(dir_ / "sockets", std::filesystem::perms::owner_all);
    // autodetach off makes the session end when its display goes, rather than lingering detached.
    WriteFile(dir_ / "screenrc", std::string("startup_message off\ndefutf8 on\ndefencoding UTF-8\ncjkwidth ") +
                                     (cjkwidth ? "on" : "off") + "\nmsgwait 0\nvbell off\nautodetach off\n");
  }
  ~ScreenEngine() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::unique_ptr<Session> Start(const StartSpec& spec) override;

 protected:
  // In a window kept for each size, reset to a fresh terminal (RIS) before
  // each `cat`: a session of screen for every drawing costs seconds a row.
  engines::Screen DrawAfresh(const std::string& bytes, int cols, int rows) override;

 public:
  // Runs the screen client against session `name` with this engine's socket directory, waiting up
  // to `seconds`.
  ProcessResult Screen(const std::string& name, std::vector<std::string> args, int seconds = 30) {
    args.insert(args.begin(), {OnPath("screen"), "-S", name});
    return Process({.argv = args, .env = {{"SCREENDIR", (dir_ / "sockets").string()}}}).Wait(seconds);
  }
  // What `screen -Q WHAT` prints.  Now and then, on a busy machine, its
  // client never hears the answer and waits for ever: it is asked again.
  std::string Query(const std::string& name, const std::string& what) {
    // Each attempt is limited to 10 s, and a new attempt follows every 10 ms until output appears
    // or a minute has passed.
    ProcessResult result;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;;) {
      result = Screen(name, {"-Q", what}, 10);
      if (!result.out.empty()) return result.out;
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("screen -Q " + what + " answered nothing for a minute" +
                                 (result.timed_out ? "" : ", status " + std::to_string(result.status)) + ": " +
                                 result.err);
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  // Holds the screenrc, the socket directory, one directory per session and the drawing files.
  std::filesystem::path dir_;
  int sessions_ = 0;
  // Numbers the files DrawAfresh writes, so that no two share a name.
  int drawings_ = 0;
  // One long-lived session per (cols, rows) serves every drawing of that size.
  std::map<std::pair<int, int>, std::unique_ptr<Session>> oracles_;
  friend class ScreenSession;
};

// engine_pty creates its socket only after it starts, so the connect is retried every 2 ms for up
// to 10 s on the same descriptor.
int Connect(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  (void)std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    std::this_thread::sleep_for(2ms);
  }
  ::close(fd);
  throw std::runtime_error("no engine_pty at " + path.string());
}

class ScreenSession : public Session {
 public:
  // Two engine_pty processes: the outer one is screen's display, discards what screen draws and
  // takes resizes on the "display" socket; the inner one runs in screen's window with --title-sync
  // and serves "window", relaying for the program. Both stdin and stdout of the outer one go to
  // /dev/null.
  ScreenSession(ScreenEngine& engine, const StartSpec& spec) : engine_(engine) {
    name_ = "s" + std::to_string(++engine.sessions_);
    const std::filesystem::path dir = engine.dir() / name_;
    std::filesystem::create_directories(dir);
    std::vector<std::string> argv = {EnginePty(),
                                     "--discard",
                                     "--cols",
                                     std::to_string(spec.cols),
                                     "--rows",
                                     std::to_string(spec.rows),
                                     "--control-socket",
                                     (dir / "display").string(),
                                     "--",
                                     "screen",
                                     "-U",
                                     "-c",
                                     (engine.dir() / "screenrc").string(),
                                     "-S",
                                     name_,
                                     EnginePty(),
                                     "--title-sync",
                                     "--control-socket",
                                     (dir / "window").string()};
    for (const std::string& option : RelayOptions(spec)) argv.push_back(option);
    argv.insert(argv.end(), {"--", "/bin/sh", "-c", spec.command});
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    display_pid_ = Spawn(argv, {{"SCREENDIR", (engine.dir() / "sockets").string()}, {"LANG", "C.UTF-8"}}, null, null);
    ::close(null);
    display_ = Connect(dir / "display");
    window_ = Connect(dir / "window");
  }
  // Quitting screen first lets its processes exit; the display then has 200 × 5 ms = 1 s before
  // SIGKILL.
  ~ScreenSession() override {
    engine_.Screen(name_, {"-X", "quit"});
    ::close(display_);
    ::close(window_);
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(display_pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(5ms);
    if (::waitpid(display_pid_, &status, WNOHANG) == 0) {
      ::kill(display_pid_, SIGKILL);
      ::waitpid(display_pid_, &status, 0);
    }
  }
  // keys_ counts the bytes stuffed so far, and Sync passes that total to the window's engine_pty.
  void Type(const std::string& keys) override {
    if (keys.empty()) return;
    engine_.Screen(name_, {"-X", "stuff", keys});
    keys_ += keys.size();
  }
  // screen 4 has no bracketed paste of its own: the bytes a terminal sends.
  void Paste(const std::string& text) override { Type("\x1b[200~" + text + "\x1b[201~"); }
  // The display's one-line answer is read and then discarded, and screen is polled until -Q info
  // shows the new size; for resize 100 30 it looks for "/(100,30)".
  void Resize(int cols, int rows) override {
    WriteAll(display_, "resize " + std::to_string(cols) + " " + std::to_string(rows) + "\n");
    ReadLine(display_, display_buffer_, 10s, "screen's display");
    const std::string size = "/(" + std::to_string(cols) + "," + std::to_string(rows) + ")";
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      if (engine_.Query(name_, "info").find(size) != std::string::npos) return;
      std::this_thread::sleep_for(2ms);
    }
    throw std::runtime_error("screen never took the size " + size);
  }
  // The defaults {"exited", "-1"} stand when the window socket can no longer be written or read,
  // which reports an ended program with status -1.
  Screen Sync() override {
    engines::Screen screen;
    std::vector<std::string> words = {"exited", "-1"};
    // Gone with its window once the program has ended.
    if (WriteAll(window_, "sync " + std::to_string(keys_) + "\n")) {
      try {
        words = Split(ReadLine(window_, window_buffer_, 60s, "screen's window"));
      } catch (const std::runtime_error&) {
      }
    }
    if (words.empty()) throw std::runtime_error("screen's window: no answer");
    if (words[0] == "exited") {
      // screen closes the window with it.
      screen.ended = true;
      screen.status = std::stoi(words[1]);
      return screen;
    }
    // The window's title is the marker once screen has drawn all that came
    // before it.  (-Q info shows it too, but cut to 40 characters.)
    const std::string& marker = words.back();
    // There is no sleep here, since each Query already runs a client process.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;;) {
      const std::string title = engine_.Query(name_, "title");
      if (title == marker) break;
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("screen never drew " + marker + ": its title is " + title);
      }
    }
    const std::filesystem::path copy = engine_.dir() / name_ / "hardcopy";
    engine_.Screen(name_, {"-X", "hardcopy", copy.string()});
    // Answered once screen has dealt with the hardcopy too.
    const std::string info = engine_.Query(name_, "info");
    int x = 0, y = 0, cols = 0, rows = 0;
    // Info begins "(x,y)/(cols,rows)" with a 1-based cursor, so "(5,3)/(80,24)" gives x 4 and y 2.
    if (std::sscanf(info.c_str(), "(%d,%d)/(%d,%d)", &x, &y, &cols, &rows) != 4) {
      throw std::runtime_error("screen -Q info: " + info);
    }
    screen.x = x - 1;
    screen.y = y - 1;
    std::istringstream lines(ReadFile(copy));
    for (std::string line; static_cast<int>(screen.rows.size()) < rows && std::getline(lines, line);) {
      while (line.ends_with(' ')) line.pop_back();
      screen.rows.push_back(line);
    }
    // Pads with empty rows, or cuts, to exactly the window's height.
    screen.rows.resize(static_cast<std::size_t>(rows));
    return screen;
  }

 private:
  ScreenEngine& engine_;
  std::string name_;
  pid_t display_pid_ = -1;
  int display_ = -1, window_ = -1;
  std::string display_buffer_, window_buffer_;
  std::size_t keys_ = 0;
};

std::unique_ptr<Session> ScreenEngine::Start(const StartSpec& spec) {
  return std::make_unique<ScreenSession>(*this, spec);
}

// The oracle's shell reads one file path per line; for each it prints ESC c (RIS) to reset the
// terminal and then cats the file, while stty -echo keeps the typed path off the screen.
engines::Screen ScreenEngine::DrawAfresh(const std::string& bytes, int cols, int rows) {
  std::unique_ptr<Session>& oracle = oracles_[{cols, rows}];
  if (!oracle) {
    oracle = Start({.command = "stty -echo; while IFS= read -r f; do printf '\\033c'; cat \"$f\"; done",
                    .cols = cols,
                    .rows = rows});
  }
  // Numbered names keep each drawing apart; the file is removed once Sync has read the result.
  const std::filesystem::path file = dir_ / ("drawing" + std::to_string(++drawings_));
  WriteFile(file, bytes);
  oracle->Type(file.string() + "\n");
  engines::Screen drawn = oracle->Sync();
  std::filesystem::remove(file);
  return drawn;
}

// Returns the first missing prerequisite as a hint, or an empty string when xterm.js can run.
std::string XtermMissing() {
  if (OnPath("node").empty()) return "node (Debian package nodejs)";
  const std::filesystem::path modules =
      std::filesystem::path(CCOMMIT_ENGINES_DIR) / "xterm" / "node_modules" / "@xterm";
  for (const char* package : {"headless", "addon-unicode11", "addon-unicode-graphemes"}) {
    if (!std::filesystem::exists(modules / package / "package.json")) {
      return std::string("@xterm/") + package + " (npm ci in tests/terminal/engines/xterm)";
    }
  }
  return "";
}

// The Python line only imports GTK 3 and VTE 2.91; a non-zero exit counts as VTE missing.
std::string VteMissing() {
  if (OnPath("xvfb-run").empty()) return "xvfb-run (Debian package xvfb)";
  if (OnPath("xauth").empty()) return "xauth (Debian package xauth)";
  const ProcessResult gi =
      RunProcess({.argv = {"/usr/bin/python3", "-c",
                           "import gi; gi.require_version('Gtk', '3.0'); gi.require_version('Vte', '2.91')"}});
  if (gi.exit_code() != 0) return "VTE for Python (Debian packages python3-gi, gir1.2-vte-2.91)";
  return "";
}

std::string ScreenMissing() {
  return OnPath("screen").empty() ? "screen (Debian package screen)" : "";
}

// A name, a check that returns what is missing (empty when nothing is), and a factory.
struct Known {
  const char* name;
  std::string (*missing)();
  std::unique_ptr<Engine> (*make)();
};

std::unique_ptr<Engine> Xterm(const char* mode) {
  return std::make_unique<DriverEngine>(
      std::vector<std::string>{"node", std::string(CCOMMIT_ENGINES_DIR) + "/xterm/driver.mjs"}, mode);
}
std::unique_ptr<Engine> Vte(const char* mode) {
  // A server number of its own, so that two tests starting at once do not
  // race for the same one.
  return std::make_unique<DriverEngine>(
      std::vector<std::string>{"xvfb-run", "-a", "-n", std::to_string(100 + ::getpid() % 5000), "/usr/bin/python3",
                               std::string(CCOMMIT_ENGINES_DIR) + "/vte/driver.py"},
      mode);
}

// This order is the order of EngineNames; Info and Get look names up here.
const Known kKnown[] = {
    {"xterm_u6", XtermMissing, [] { return Xterm("6"); }},
    {"xterm_u11", XtermMissing, [] { return Xterm("11"); }},
    {"xterm_graphemes", XtermMissing, [] { return Xterm("graphemes"); }},
    {"vte_narrow", VteMissing, [] { return Vte("narrow"); }},
    {"vte_wide", VteMissing, [] { return Vte("wide"); }},
    {"screen_cjkwidth_off", ScreenMissing,
     []() -> std::unique_ptr<Engine> { return std::make_unique<ScreenEngine>(false); }},
    {"screen_cjkwidth_on", ScreenMissing,
     []() -> std::unique_ptr<Engine> { return std::make_unique<ScreenEngine>(true); }},
};

}  // namespace

// For example the key "80x24:abc"; the returned reference points into drawn_, and std::map does
// not move its elements when others are inserted.
const Screen& Engine::Draw(const std::string& bytes, int cols, int rows) {
  const std::string key = std::to_string(cols) + "x" + std::to_string(rows) + ":" + bytes;
  const auto found = drawn_.find(key);
  if (found != drawn_.end()) return found->second;
  return drawn_[key] = DrawAfresh(bytes, cols, rows);
}

// `count` is static, shared across all engines, so together with the pid every file name is
// distinct.
Screen Engine::DrawAfresh(const std::string& bytes, int cols, int rows) {
  static int count = 0;
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("ccommit-oracle-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
  WriteFile(file, bytes);
  Screen drawn;
  {
    // It stays, so that every engine can be read once it has drawn.
    std::unique_ptr<Session> session =
        Start({.command = "cat " + Quote(file.string()) + "; exec sleep 600", .cols = cols, .rows = rows});
    drawn = session->Sync();
  }
  // The file is removed only after the session's scope has closed, so it is gone only after the
  // session object is destroyed.
  std::filesystem::remove(file);
  return drawn;
}

std::vector<std::string> EngineNames() {
  std::vector<std::string> names;
  for (const Known& known : kKnown) names.push_back(known.name);
  return names;
}

// Each check runs at most once per name, since some run processes; an unknown name reports "an
// engine of that name" as missing.
EngineInfo Info(const std::string& name) {
  static std::map<std::string, std::string> missing;
  for (const Known& known : kKnown) {
    if (name != known.name) continue;
    if (!missing.contains(name)) missing[name] = known.missing();
    return {name, missing[name]};
  }
  return {name, "an engine of that name"};
}

// An unknown name leaves a null entry and throws; a known engine is built once and reused.
Engine& Get(const std::string& name) {
  static std::map<std::string, std::unique_ptr<Engine>> started;
  std::unique_ptr<Engine>& engine = started[name];
  if (!engine) {
    for (const Known& known : kKnown) {
      if (name == known.name) engine = known.make();
    }
  }
  if (!engine) throw std::runtime_error("no engine " + name);
  return *engine;
}

std::string EnginePty() {
  return CCOMMIT_ENGINE_PTY;
}

// Wraps in single quotes and turns each quote into '\'' so that it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace ccommit::testing::engines
