// Real terminal engines, each running a program on a pseudo-terminal the way
// a terminal emulator runs a shell, for tests that type keys and read back
// what the engine drew: xterm.js (VS Code's terminal) in its three width
// modes, VTE (GNOME Terminal's) with ambiguous characters narrow and wide,
// and GNU screen with cjkwidth off and on.
//
// Between each engine and the program sits tests/helpers/engine_pty, which can
// also play a slow or a lossy link for the engine's answers (Relay).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ccommit::testing::engines {

// What an engine shows: its visible rows (as the engine gives them as text,
// trailing blanks left out), and where the cursor stands on them.
struct Screen {
  std::vector<std::string> rows;
  int x = -1, y = -1;
  bool ended = false;  // the program has exited
  int status = -1;     // its exit status then
};

// How the answers of the engine (cursor position reports, DECRQM reports)
// reach the program.
enum class Relay {
  kDirect,    // as they come
  kDelayed,   // each held 100 ms
  kDropsCpr,  // cursor position reports never reach it
};

struct StartSpec {
  std::string command;  // a /bin/sh command line
  int cols = 80, rows = 24;
  Relay relay = Relay::kDirect;
  std::string log;  // engine_pty's timeline of the relay, when not empty
};

class Session {
 public:
  virtual ~Session() = default;
  // Types `keys` (bytes, as the terminal would send them for the keys).
  virtual void Type(const std::string& keys) = 0;
  // Pastes `text` as the engine pastes (bracketed where the program asked).
  virtual void Paste(const std::string& text) = 0;
  virtual void Resize(int cols, int rows) = 0;
  // Waits until the program has done all it can with what it was given
  // (every answer of the engine delivered) and the engine has drawn all it
  // wrote; then what the engine shows.
  virtual Screen Sync() = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::unique_ptr<Session> Start(const StartSpec& spec) = 0;
  // The oracle: what this engine shows once `cat` has written `bytes` into a
  // fresh terminal of this size (remembered for the next time).
  const Screen& Draw(const std::string& bytes, int cols, int rows);

 protected:
  // By default `cat` in a session of its own.
  virtual Screen DrawAfresh(const std::string& bytes, int cols, int rows);

 private:
  std::map<std::string, Screen> drawn_;
};

struct EngineInfo {
  std::string name;     // as in test names: xterm_u6, vte_wide, screen_cjkwidth_on...
  std::string missing;  // empty when the engine can run here; else what it needs
};

// The engines, by name; each is started once, at its first use, and kept
// for the life of the test program.
std::vector<std::string> EngineNames();
EngineInfo Info(const std::string& name);
Engine& Get(const std::string& name);

// The helper between engine and program.
std::string EnginePty();

// `text` as a /bin/sh word.
std::string Quote(const std::string& text);

}  // namespace ccommit::testing::engines
