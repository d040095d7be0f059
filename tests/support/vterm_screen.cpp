#include "support/vterm_screen.h"

#include <algorithm>

#include "base/base.h"
#include "unicode/unicode.h"

namespace ccommit::testing {
namespace {

std::uint32_t FirstCodePoint(std::string_view unit) {
  char32_t cp = 0;
  return DecodeUtf8(unit, cp) > 0 ? cp : 0xFFFD;
}

// Enough rows for every character of the prompt and the text on a row of
// its own, and one more: a cell takes one row at most.
int RowsFor(std::string_view prompt, std::string_view text) {
  int characters = 2;
  for (std::string_view part : {prompt, text}) {
    for (char byte : part) characters += IsContinuation(static_cast<unsigned char>(byte)) ? 0 : 1;
  }
  return characters;
}

// The cells of `unit` that fit in a row of `cols`, as the editor writes them.
std::string FittingCells(std::string_view unit, int cols) {
  std::string cells;
  for (std::size_t at = 0; at < unit.size();) {
    int width = 0;
    const std::size_t end = NextCell(unit, at, width);
    if (width <= cols) cells.append(unit.substr(at, end - at));
    at = end;
  }
  return cells;
}

}  // namespace

std::string Utf8(char32_t cp) {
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

Engine::Engine(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &Engine::OnOutput, this);
  screen_ = vterm_obtain_screen(vt_);
  callbacks_.sb_pushline = &Engine::OnScroll;
  vterm_screen_set_callbacks(screen_, &callbacks_, this);
  vterm_screen_reset(screen_, 1);
}

Engine::~Engine() {
  vterm_free(vt_);
}

void Engine::OnOutput(const char* bytes, std::size_t size, void* self) {
  static_cast<Engine*>(self)->reports_.append(bytes, size);
}

int Engine::OnScroll(int, const VTermScreenCell*, void* self) {
  ++static_cast<Engine*>(self)->scrolled_;
  return 0;
}

VTermPos Engine::Cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos;
}

void Engine::Resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
}

std::uint32_t Engine::At(int row, int col) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(screen_, {row, col}, &cell);
  return cell.chars[0];
}

bool Engine::AtMargin() const {
  const VTermPos at = Cursor();
  VTermScreenCell cell;
  vterm_screen_get_cell(screen_, at, &cell);
  return cell.chars[0] != 0 && at.col + cell.width >= cols_;
}

std::vector<std::string> Engine::Rows() const {
  std::vector<std::string> rows;
  for (int row = 0; row < rows_; ++row) {
    std::string line;
    for (int col = 0; col < cols_; ++col) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, {row, col}, &cell);
      if (cell.chars[0] == 0xFFFFFFFF) continue;  // the second half of a wide cell
      // Blank, or a space written over the first half of a wide cell
      // (which libvterm leaves marked wide): either shows nothing.
      if (cell.chars[0] == 0 || (cell.chars[0] == ' ' && cell.chars[1] == 0)) {
        line += ' ';
        continue;
      }
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) line += Utf8(cell.chars[i]);
      if (cell.width == 2) line += "\x01";
    }
    while (line.ends_with(' ')) line.pop_back();
    rows.push_back(line);
  }
  return rows;
}

std::string Engine::Dump() const {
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

int EngineWidth(std::string_view unit) {
  Engine alone(1, 4 * static_cast<int>(unit.size()) + 4);
  alone.Feed(unit);
  return alone.Cursor().col;
}

bool KnowsTheWidth(const LearnedWidths& learned, std::string_view unit, int cols) {
  // Still to be reported on: drawn on a row of its own meanwhile.
  if (learned.Unsure(unit, cols)) return false;
  const int engine = EngineWidth(unit);
  const int told = learned.WidthOf(unit);
  if (told >= 0 && told <= cols && told != UnitWidth(unit) && (cols > 1 || UnitWidth(unit) <= 1)) return told == engine;
  return UnitWidth(unit) == engine || (engine > cols && FittingCells(unit, cols).empty());
}

namespace {

// Writes one unit (not a line feed) as the editor does, and returns where
// the cursor stood before it: a block the terminal draws wider or narrower
// than the table is moved to the next row whole when it does not fit, and
// cells wider than the row are left out.  `written` gets what was written.
VTermPos DrawUnit(Engine& engine, int cols, std::string_view unit, bool& at_margin, std::string& written) {
  VTermPos start = engine.Cursor();
  const bool margin = engine.AtMargin();
  const int width = EngineWidth(unit);
  const bool block = width != UnitWidth(unit) && width <= cols && (cols > 1 || UnitWidth(unit) <= 1);
  if (block && !margin && width > cols - start.col) {
    engine.Feed(std::string(static_cast<std::size_t>(cols - start.col), ' '));
    start = engine.Cursor();
  }
  at_margin = engine.AtMargin();
  written = block ? std::string(unit) : FittingCells(unit, cols);
  engine.Feed(written);
  return start;
}

}  // namespace

Expected Draw(int cols, std::string_view prompt, std::string_view text, std::size_t cursor) {
  Engine engine(RowsFor(prompt, text), cols);
  bool at_margin = false;
  std::string drawn;
  // The last unit drawn on the row, and where its first cell landed: a
  // unit that starts with a mark of no width is drawn together with it,
  // in one write, as the editor draws it (libvterm joins a mark to the
  // cell before it only within one write).
  std::string last;
  VTermPos landed{};
  const auto draw = [&](std::string_view unit) {
    if (unit == "\n") {
      const VTermPos before = engine.Cursor();
      engine.Feed("\r\n");
      drawn.clear();
      last.clear();
      at_margin = false;
      return before;
    }
    char32_t cp = 0;
    if (!last.empty() && DecodeUtf8(unit, cp) > 0 && CodePointWidth(cp) == 0) {
      // The cursor before it: after the unit before it.
      const VTermPos start = engine.Cursor();
      engine.Feed("\x1b[" + std::to_string(landed.row + 1) + ";" + std::to_string(landed.col + 1) + "H");
      drawn = FittingCells(unit, cols);
      engine.Feed(last + drawn);
      last += drawn;
      at_margin = false;
      return start;
    }
    const VTermPos start = DrawUnit(engine, cols, unit, at_margin, drawn);
    const std::uint32_t first = drawn.empty() ? 0 : FirstCodePoint(drawn);
    // The unit's first cell: where the cursor was, or the next row's start
    // when it wrapped there (a mark drawn into the cell before it is
    // neither: the cursor stays).
    const bool wrapped =
        !drawn.empty() &&
        (at_margin || (engine.At(start.row, start.col) != first && engine.At(start.row + 1, 0) == first));
    landed = wrapped ? VTermPos{start.row + 1, 0} : start;
    last = drawn;
    return landed;
  };
  for (std::size_t at = 0; at < prompt.size();) {
    const std::size_t next = NextUnit(prompt, at);
    draw(prompt.substr(at, next - at));
    at = next;
  }
  Expected expected;
  bool placed = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t next = NextUnit(text, at);
    const VTermPos first = draw(text.substr(at, next - at));
    if (at == cursor) {
      placed = true;
      expected.cursor = first;
    }
    at = next;
  }
  expected.end = engine.Cursor();
  if (!placed && cursor < text.size()) {
    // Inside a unit (a character typed before a mark or a skin tone joins
    // it): where the text before it leaves the cursor.
    expected.cursor = Draw(cols, prompt, text.substr(0, cursor), cursor).cursor;
  } else if (!placed) {
    expected.cursor = engine.Cursor();
  }
  expected.rows = engine.Rows();
  expected.dump = engine.Dump();
  return expected;
}

SessionDriver::SessionDriver(int rows, int cols)
    : size_{cols, rows},
      engine_(std::make_unique<Engine>(size_.Drawn().rows, size_.Drawn().columns)),
      now_(Clock::now()) {}

void SessionDriver::Start(std::string prompt, bool keep_breaks, std::span<const std::string_view> words) {
  prompt_ = std::move(prompt);
  engine_->Feed(prompt_);
  const VTermPos after = engine_->Cursor();
  // The prompt's first row: where it ends, less the rows it took.
  Engine alone(RowsFor(prompt_, {}), cols());
  alone.Feed(prompt_);
  prompt_row_ = after.row - alone.Cursor().row;
  before_ = engine_->Rows();
  scrolled_at_start_ = engine_->scrolled();
  options_ = PromptOptions{};
  options_.prompt = prompt_;
  options_.keep_pasted_line_breaks = keep_breaks;
  options_.words = words;
  answer_.clear();
  ended_ = false;
  lost_ = false;
  session_.emplace(options_, answer_, size_, nullptr, cut_, probe_);
}

void SessionDriver::Write(std::string& bytes) {
  written_ += bytes;
  engine_->Feed(bytes);
  if (bytes.find("\x1b[2J") != std::string::npos) {
    // Cleared (Ctrl-L): drawn anew from the top, nothing above it.
    before_.clear();
    prompt_row_ = 0;
    scrolled_at_start_ = engine_->scrolled();
    lost_ = false;
  }
  // Drawn with a width the editor could not know: where the terminal's
  // cursor went, the editor cannot know either, until the screen is drawn
  // anew from a place both know.
  if (!bytes.empty() && !KnowsEveryWidth()) lost_ = true;
  bytes.clear();
}

void SessionDriver::Ended(ReadStatus status) {
  std::string bytes;
  if (status == ReadStatus::kLine) {
    session_->Finish(size_, now_, bytes);
    decoder_.EndAnswer();
  } else {
    session_->EndHere(size_, now_, bytes);
    ended_ = true;
  }
  Write(bytes);
  session_.reset();
}

void SessionDriver::Refresh() {
  if (!session_) return;
  std::string bytes;
  if (!decoder_.pasting()) session_->Refresh(size_, now_, bytes);
  Write(bytes);
}

void SessionDriver::Serve() {
  if (!session_) return;
  std::string out;
  ReadStatus status = ReadStatus::kLine;
  const bool done = session_->Serve(decoder_, now_, status, out);
  Write(out);
  if (done) {
    Ended(status);
  } else {
    Refresh();
  }
}

void SessionDriver::Type(std::string_view bytes) {
  decoder_.Feed(bytes);
  Serve();
  Exchange();
}

void SessionDriver::Exchange() {
  for (int round = 0; round < 64; ++round) {
    std::string reports = engine_->TakeReports();
    if (clustering_settable_) {
      const std::string unknown = "\x1b[?2027;0$y";
      for (std::size_t at; (at = reports.find(unknown)) != std::string::npos;) {
        reports.replace(at, unknown.size(), "\x1b[?2027;2$y");
      }
    }
    if (!reports.empty()) held_.emplace_back(now_ + delay_, std::move(reports));
    std::string due;
    while (reporting_ && !held_.empty() && held_.front().first <= now_) {
      due += held_.front().second;
      held_.erase(held_.begin());
    }
    if (due.empty()) return;
    decoder_.Feed(due);
    Serve();
  }
}

void SessionDriver::Wait(std::chrono::milliseconds time) {
  now_ += time;
  if (session_) {
    session_->EndPause(decoder_);
    probe_.Expire(now_);
  }
  Exchange();
  Serve();
}

void SessionDriver::Resize(int rows, int cols) {
  const std::size_t shown = cursor();
  size_ = WindowSize{cols, rows};
  const WindowSize drawn = size_.Drawn();
  // The terminal's rewrap: the prompt and the answer as they were shown,
  // drawn anew for the new width, the cursor where that puts it.
  const Expected rewrapped = Draw(drawn.columns, prompt_, answer_, shown);
  engine_ = std::make_unique<Engine>(drawn.rows, drawn.columns);
  int last = std::max(rewrapped.end.row, rewrapped.cursor.row);
  // The cursor stays on screen; what does not fit below it is not shown.
  last = std::min(last, rewrapped.cursor.row + drawn.rows - 1);
  const int top = std::max(0, last - (drawn.rows - 1));
  std::string screen;
  for (int row = top; row <= last; ++row) {
    if (row > top) screen += "\r\n";
    std::string shown_row;
    for (char c : rewrapped.rows[static_cast<std::size_t>(row)]) {
      if (c != '\x01') shown_row += c;
    }
    screen += shown_row;
  }
  engine_->Feed(screen);
  // Home, then down and right: the cursor where the rewrapped text has it.
  engine_->Feed("\x1b[" + std::to_string(rewrapped.cursor.row - top + 1) + ";" +
                std::to_string(rewrapped.cursor.col + 1) + "H");
  prompt_row_ = -top;
  before_.clear();
  scrolled_at_start_ = 0;
  lost_ = false;
  if (session_) {
    std::string out;
    session_->Resize(size_, now_, out);
    Write(out);
  }
  Exchange();
}

std::string SessionDriver::TakeHeld() {
  std::string held;
  for (const auto& [due, bytes] : held_) held += bytes;
  held_.clear();
  return held;
}

std::string SessionDriver::Finish(std::string_view enter) {
  if (session_) Type(enter);
  // As the editor does before the next prompt: the reports still out are
  // taken from among what came, and a terminal that sends none is given up.
  Key key;
  while (probe_.outstanding() > 0 && decoder_.TakeReport(key, probe_.cursor_reports_awaited())) {
    std::string bytes;
    probe_.TakeReport(key, now_, bytes);
    Write(bytes);
  }
  if (probe_.outstanding() > 0) probe_.GiveUp();
  return answer_;
}

bool SessionDriver::KnowsEveryWidth() const {
  if (!session_ || lost_) return false;
  for (std::string_view part : {std::string_view(prompt_), std::string_view(answer_)}) {
    for (std::size_t at = 0; at < part.size();) {
      const std::size_t next = NextUnit(part, at);
      const std::string_view unit = part.substr(at, next - at);
      if (unit != "\n" && !IsPlainAscii(part, at) && !KnowsTheWidth(probe_.widths(), unit, cols())) return false;
      // A mark with no cell before it on its row (after a line feed):
      // terminals draw it each their own way (libvterm by how it was
      // written, xterm.js a column wide), and the table says nothing.
      char32_t cp = 0;
      if (at > 0 && part[at - 1] == '\n' && DecodeUtf8(unit, cp) > 0 && CodePointWidth(cp) == 0) return false;
      at = next;
    }
  }
  return true;
}

std::string SessionDriver::Mismatch() const {
  const Expected expected = Draw(cols(), prompt_, answer_, cursor());
  const std::vector<std::string> shown = engine_->Rows();
  const VTermPos at = engine_->Cursor();
  const int scrolled = engine_->scrolled() - scrolled_at_start_;
  std::string wrong;
  // The screen is a window onto the picture, its cursor on the cursor's
  // row; a picture that fits is shown whole, from the prompt's row.
  const int offset = expected.cursor.row - at.row;
  int last = static_cast<int>(expected.rows.size()) - 1;
  while (last > expected.cursor.row && expected.rows[static_cast<std::size_t>(last)].empty()) --last;
  const int prompt_row = prompt_row_ - scrolled;
  if (last < rows() && prompt_row >= 0 && offset != -prompt_row) wrong += "not drawn from the prompt's row\n";
  for (int row = 0; row < static_cast<int>(shown.size()); ++row) {
    const std::string& have = shown[static_cast<std::size_t>(row)];
    const int picture = row + offset;
    if (picture < 0) {
      const int then = row + scrolled;
      if (then >= 0 && then < static_cast<int>(before_.size()) && have != before_[static_cast<std::size_t>(then)]) {
        wrong += "row " + std::to_string(row) + " above the prompt changed\n";
      }
      continue;
    }
    const std::string want = picture < static_cast<int>(expected.rows.size())
                                 ? expected.rows[static_cast<std::size_t>(picture)]
                                 : std::string();
    if (have != want) wrong += "row " + std::to_string(row) + " differs\n";
  }
  if (at.col != expected.cursor.col) wrong += "the cursor's column differs\n";
  if (wrong.empty()) return wrong;
  std::string escaped;
  for (const unsigned char c : answer_) {
    escaped += c == '\n' ? std::string("\\n") : std::string(1, static_cast<char>(c));
  }
  return wrong + "the answer \"" + escaped + "\", the cursor at byte " + std::to_string(cursor()) +
         "\nthe editor shows\n" + engine_->Dump() + "libvterm draws the text as\n" + expected.dump +
         "expected cursor " + std::to_string(expected.cursor.row) + " " + std::to_string(expected.cursor.col) + "\n";
}

}  // namespace ccommit::testing
