// The line editor for answers typed on a real terminal: keys decoded from
// what terminals send, widths from the generated tables and from what the
// terminal reports, redraw over several rows, and the terminal given back
// exactly as it was on every way out.
//
// The words of this room: the *answer* is the user's text being edited; a
// *report* is what the terminal sends back about a *query* the editor
// wrote to it (a cursor position, a mode's state); the *options* are what
// a question tells the editor about its prompt; *recalled* answers are
// those given before, walked with Up and Tab.  Inside the room: keys.h
// decodes, session.h edits one answer as a machine with no terminal,
// layout.h and view.h turn it into rows and bytes, probe.h asks about
// widths, tty.h holds the terminal and its way out, editor.cpp runs the
// loop that feeds the session what the terminal and the signals bring.
#pragma once

#include <signal.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace ccommit {

// True when both descriptors are terminals, TERM names one that can move
// the cursor, and the input terminal echoes what is typed or is raw: only
// then is an answer worth editing on screen.
bool UseEditor(int in, int out);

// How reading one answer ended: with a line (empty or not), because input
// ended before one came (end of input, Ctrl-D on an empty line, the
// terminal gone), or because the answer did not fit in memory.  Only kLine
// carries an answer.  The questions read answers from the plain reader too,
// and tell how they ended the same way.
enum class ReadStatus { kLine, kEnded, kOutOfMemory };

struct PromptOptions {
  std::string_view prompt;  // as already written, from the first column
  // Pasted line breaks stay (the body); elsewhere each becomes one space.
  bool keep_pasted_line_breaks = false;
  std::span<const std::string_view> words = {};  // Tab completes a prefix of one
  bool recall = false;                           // Up, Down and Tab walk the recalled answers
};

// Answers given before, most recent first, gathered while typing goes on
// (from a program that may be slow, or never finish).  The editor starts
// it when Up or Tab first needs it, polls fds() for POLLIN next to the
// terminal, and stops it when the answer is done.
class Recall {
 public:
  // Starts gathering, unless it is under way or done.
  virtual void Start() = 0;
  // What to poll while gathering; empty when nothing is under way.
  virtual std::span<const int> fds() const = 0;
  // Takes what is ready without blocking; true once the answers are in
  // (none when gathering failed).
  virtual bool Step() = 0;
  virtual std::span<const std::string> answers() const = 0;
  // Gathering not done yet is abandoned, and what it started is reaped.
  virtual void Stop() = 0;

 protected:
  ~Recall() = default;
};

// Where the program that gathers recalled answers keeps its pid while it
// runs (0 otherwise), for Running::Start: a signal that ends this process
// while an answer is being typed ends that program too.
volatile sig_atomic_t& RecallChild();

// Takes the terminal when made, before the first prompt is written, and
// keeps it for every answer, so that keys typed between two answers reach
// the next one as typed; gives it back with ReleaseTerminal(), when input ends,
// and when it goes.
class Editor {
 public:
  Editor(int in, int out, Recall* recall);
  ~Editor();
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // Edits one answer after its prompt, which the caller has written, and
  // leaves the cursor at the start of the row below it.  Keys typed ahead
  // past Enter stay for the next answer.  Only kLine leaves an answer: when
  // the terminal goes away or memory runs out, what was typed is dropped.
  ReadStatus ReadLine(const PromptOptions& options, std::string& answer);
  // True once Ctrl-D ended input on an empty line, the terminal went away
  // or memory ran out; later answers are empty without reading.
  bool ended() const;
  // True once an answer did not fit in memory; input counts as ended then.
  bool out_of_memory() const;
  // The dialogue is over (or git is about to run): the terminal is the
  // user's again, as it was.  Later answers are empty without reading.
  void ReleaseTerminal();

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace ccommit
