#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/base.h"
#include "terminal/mode.h"
#include "terminal/terminal.h"

namespace ccommit::terminal {
namespace {

constexpr int kDefaultColumns = 80;

// Where the terminal puts the next character.  `col == columns` is the
// margin: the cursor waits there and the next character wraps first.
struct Position {
  int row = 0;
  int col = 0;
};

int Columns(int fd) {
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

// Moves `pos` over `text` as the terminal places it, unit by unit and
// within a unit cell by cell: a cell that does not fit before the margin (a
// double-width one in the last column too) goes to the start of the next
// row.
void Advance(std::string_view text, int columns, Position& pos) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t next = NextUnit(text, at);
    const std::string_view unit = text.substr(at, next - at);
    at = next;
    if (unit == "\n") {
      ++pos.row;
      pos.col = 0;
      continue;
    }
    for (std::size_t cell = 0; cell < unit.size();) {
      int width = 0;
      cell = NextCell(unit, cell, width);
      if (width == 0) continue;
      if (pos.col + width > columns) {
        ++pos.row;
        pos.col = 0;
      }
      pos.col += width;
    }
  }
}

void AppendNumber(std::string& out, int n) {
  char digits[12];
  int i = 0;
  do {
    digits[i++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (i > 0) out += digits[--i];
}

void AppendMove(std::string& out, int n, char direction) {
  if (n <= 0) return;
  out += "\x1b[";
  AppendNumber(out, n);
  out += direction;
}

bool IsSpaceAt(std::string_view text, std::size_t at) {
  return text[at] == ' ' || text[at] == '\n' || text.substr(at).starts_with("\u3000");
}

// One answer being edited, and what the screen shows of it.
class Line {
 public:
  Line(const Question& question, std::string& text, int out)
      : question_(question), text_(text), out_(out), columns_(Columns(out)) {
    row_ = PromptEnd().row;
  }

  std::string& text() { return text_; }
  std::size_t cursor() const { return cursor_; }
  void set_cursor(std::size_t at) { cursor_ = at; }

  void Insert(std::string_view bytes) {
    text_.insert(cursor_, bytes);
    cursor_ += bytes.size();
  }
  void Insert(char byte) {
    text_.insert(text_.begin() + static_cast<std::ptrdiff_t>(cursor_), byte);
    ++cursor_;
  }
  void Erase(std::size_t from, std::size_t to) {
    text_.erase(from, to - from);
    cursor_ = from;
  }
  void Replace(std::string_view with) {
    text_.assign(with);
    cursor_ = text_.size();
  }

  std::size_t WordLeft() const {
    std::size_t at = cursor_;
    while (at > 0 && IsSpaceAt(text_, PreviousUnit(text_, at))) at = PreviousUnit(text_, at);
    while (at > 0 && !IsSpaceAt(text_, PreviousUnit(text_, at))) at = PreviousUnit(text_, at);
    return at;
  }
  std::size_t WordRight() const {
    std::size_t at = cursor_;
    while (at < text_.size() && IsSpaceAt(text_, at)) at = NextUnit(text_, at);
    while (at < text_.size() && !IsSpaceAt(text_, at)) at = NextUnit(text_, at);
    return at;
  }

  // The prompt and the answer written anew from the prompt's first row,
  // with the cursor put back: one write per change, however many keys.
  void Redraw(std::string_view before = {}, std::string_view after = {}) {
    std::string out(before);
    out += '\r';
    AppendMove(out, row_, 'A');
    out += "\x1b[J";
    out += question_.prompt;
    for (char c : text_) {
      if (c == '\n') out += '\r';  // whatever the output settings, a line break starts a row
      out += c;
    }
    Position end = PromptEnd();
    Advance(text_, columns_, end);
    Position target = CursorPosition();
    if (cursor_ < text_.size()) {
      out += '\r';
      AppendMove(out, end.row - target.row, 'A');
      AppendMove(out, target.col, 'C');
      row_ = target.row;
    } else {
      row_ = end.row;  // left waiting at the margin if it ended there
    }
    out += after;
    WriteAll(out_, out);
  }

  // After a resize the terminal has rewrapped the rows it shows: the
  // cursor stands where the same text puts it at the new width.
  void Resize() {
    columns_ = Columns(out_);
    row_ = CursorPosition().row;
  }
  // After Ctrl-Z and fg the shell has had the screen: start on the current row.
  void Restart() {
    columns_ = Columns(out_);
    row_ = 0;
  }
  void ClearScreen() {
    row_ = 0;
    Redraw("\x1b[H\x1b[2J");
  }
  // Leaves the cursor at the start of the row below the whole answer.
  void Finish(bool redraw) {
    if (redraw || cursor_ != text_.size()) {
      cursor_ = text_.size();
      Redraw({}, "\r\n");
    } else {
      WriteAll(out_, "\r\n");
    }
  }

 private:
  Position PromptEnd() const {
    Position pos;
    Advance(question_.prompt, columns_, pos);
    return pos;
  }
  // Where the unit after the cursor is shown.
  Position CursorPosition() const {
    Position pos = PromptEnd();
    Advance(std::string_view(text_).substr(0, cursor_), columns_, pos);
    if (cursor_ < text_.size() && text_[cursor_] != '\n') {
      const std::size_t next = NextUnit(text_, cursor_);
      Position after = pos;
      Advance(std::string_view(text_).substr(cursor_, next - cursor_), columns_, after);
      if (after.row != pos.row) {
        pos.row = after.row;
        pos.col = 0;
      }
    }
    if (pos.col >= columns_) pos.col = columns_ - 1;
    return pos;
  }

  const Question& question_;
  std::string& text_;
  int out_;
  int columns_;
  std::size_t cursor_ = 0;
  int row_ = 0;  // the cursor's row, counted from the prompt's first
};

// The longest text that every candidate starting with `prefix` starts with,
// cut back to whole characters; `prefix` itself when none does.
std::string Complete(std::string_view prefix, std::span<const std::string_view> candidates) {
  std::string_view first;
  std::size_t common = 0;
  bool found = false;
  for (std::string_view candidate : candidates) {
    if (!candidate.starts_with(prefix)) continue;
    if (!found) {
      first = candidate;
      common = candidate.size();
      found = true;
      continue;
    }
    std::size_t n = 0;
    while (n < common && n < candidate.size() && first[n] == candidate[n]) ++n;
    common = n;
  }
  if (!found) return std::string(prefix);
  while (common > prefix.size() && common < first.size() &&
         (static_cast<unsigned char>(first[common]) & 0xC0) == 0x80) {
    --common;
  }
  return std::string(first.substr(0, common));
}

}  // namespace

bool UseEditor(int in, int out) {
  if (!::isatty(in) || !::isatty(out)) return false;
  const char* term = std::getenv("TERM");
  return term && *term && std::strcmp(term, "dumb") != 0;
}

bool Editor::Fill(int wake_fd, bool& woken) {
  woken = false;
  for (;;) {
    pollfd fds[2] = {{in_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ::poll(fds, wake_fd >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) return false;
    woken = ready <= 0 || (fds[1].revents & POLLIN);
    if (woken || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return true;
    char buffer[4096];
    const ssize_t n = ::read(in_, buffer, sizeof buffer);
    if (n > 0) {
      decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      return true;
    }
    // Left non-blocking by an earlier program: wait, do not spin.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return false;  // the terminal went away
  }
}

ReadStatus Editor::ReadLine(const Question& question, std::string& answer) {
  answer.clear();
  if (ended_) return ReadStatus::kEnded;
  TerminalMode mode(in_, out_);
  Line line(question, answer, out_);
  std::vector<std::string_view> recalled;
  int recall_at = -1;  // -1: the answer being typed, not a recalled one
  std::string draft;
  auto load_recalled = [&] {
    if (!recall_loaded_ && recall_) recalled_ = recall_();
    recall_loaded_ = true;
    if (recalled.empty()) recalled.assign(recalled_.begin(), recalled_.end());
  };
  for (;;) {
    bool changed = false;  // since the screen was last drawn
    Key key;
    while (decoder_.Next(key)) {
      std::string& text = line.text();
      const std::size_t at = line.cursor();
      switch (key.kind) {
        case KeyKind::kText: line.Insert(key.text); break;
        case KeyKind::kPasteBreak: line.Insert(question.keep_pasted_line_breaks ? '\n' : ' '); break;
        case KeyKind::kEnter: line.Finish(changed); return ReadStatus::kLine;
        case KeyKind::kLeft: line.set_cursor(PreviousUnit(text, at)); break;
        case KeyKind::kRight: line.set_cursor(NextUnit(text, at)); break;
        case KeyKind::kHome: line.set_cursor(0); break;
        case KeyKind::kEnd: line.set_cursor(text.size()); break;
        case KeyKind::kWordLeft: line.set_cursor(line.WordLeft()); break;
        case KeyKind::kWordRight: line.set_cursor(line.WordRight()); break;
        case KeyKind::kBackspace: line.Erase(PreviousUnit(text, at), at); break;
        case KeyKind::kDeleteOrEnd:
          if (text.empty()) {
            ended_ = true;  // as the end of input: nothing is written, as before
            if (changed) line.Redraw();
            return ReadStatus::kEnded;
          }
          [[fallthrough]];
        case KeyKind::kDelete: line.Erase(at, NextUnit(text, at)); break;
        case KeyKind::kKillToStart: line.Erase(0, at); break;
        case KeyKind::kKillToEnd: line.Erase(at, text.size()); break;
        case KeyKind::kKillWord: line.Erase(line.WordLeft(), at); break;
        case KeyKind::kRedraw: line.ClearScreen(); continue;
        case KeyKind::kComplete:
          if (!question.words.empty()) {
            line.Replace(Complete(text, question.words));
          } else if (question.recall) {
            load_recalled();
            line.Replace(Complete(text, recalled));
          }
          break;
        case KeyKind::kUp:
        case KeyKind::kDown:
          if (!question.recall) break;
          load_recalled();
          if (key.kind == KeyKind::kUp && recall_at + 1 < static_cast<int>(recalled.size())) {
            if (recall_at < 0) draft = text;
            line.Replace(recalled[static_cast<std::size_t>(++recall_at)]);
          } else if (key.kind == KeyKind::kDown && recall_at >= 0) {
            --recall_at;
            line.Replace(recall_at < 0 ? std::string_view(draft) : recalled[static_cast<std::size_t>(recall_at)]);
          }
          break;
      }
      changed = true;
    }
    if (changed) line.Redraw();
    bool woken = false;
    if (!Fill(mode.wake_fd(), woken)) {
      ended_ = true;
      return ReadStatus::kEnded;
    }
    if (!woken) continue;
    const TerminalMode::Events events = mode.TakeEvents();
    if (events.continued) {
      line.Restart();
      line.Redraw();
    } else if (events.resized) {
      line.Resize();
      line.Redraw();
    }
  }
}

}  // namespace ccommit::terminal
