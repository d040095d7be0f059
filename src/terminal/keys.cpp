#include "terminal/keys.h"

#include <algorithm>

#include "base/base.h"

namespace ccommit {
namespace {

constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kDel = 0x7F;
// A sequence longer than this is garbage, not a key: it is dropped rather
// than waited for forever.
constexpr std::size_t kLongestSequence = 64;

bool IsControl(unsigned char byte) {
  return byte < 0x20 || byte == kDel;
}

bool IsParameter(unsigned char byte) {
  return byte >= 0x30 && byte <= 0x3F;
}

bool IsIntermediate(unsigned char byte) {
  return byte >= 0x20 && byte <= 0x2F;
}

bool IsFinal(unsigned char byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

// The first two numbers of "1;5"; absent ones are 0.
void Numbers(std::string_view params, int& first, int& second) {
  first = second = 0;
  int* target = &first;
  for (char c : params) {
    if (c == ';') {
      if (target == &second) return;
      target = &second;
    } else if (c >= '0' && c <= '9' && *target < 100000) {
      *target = *target * 10 + (c - '0');
    }
  }
}

// xterm's modifier parameter is 1 plus a bit set: 2 Alt, 4 Ctrl.
bool ByWords(int modifier) {
  return modifier > 1 && ((modifier - 1) & 6) != 0;
}

bool CursorKey(unsigned char final, int modifier, KeyKind& kind) {
  switch (final) {
    case 'A': kind = KeyKind::kUp; return true;
    case 'B': kind = KeyKind::kDown; return true;
    case 'C': kind = ByWords(modifier) ? KeyKind::kWordRight : KeyKind::kRight; return true;
    case 'D': kind = ByWords(modifier) ? KeyKind::kWordLeft : KeyKind::kLeft; return true;
    case 'H': kind = KeyKind::kHome; return true;
    case 'F': kind = KeyKind::kEnd; return true;
    default: return false;
  }
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes) {
  pending_.erase(0, at_);
  at_ = 0;
  pending_.append(bytes);
}

bool KeyDecoder::Control(unsigned char byte, Key& key) {
  switch (byte) {
    case 0x01: key.kind = KeyKind::kHome; return true;
    case 0x02: key.kind = KeyKind::kLeft; return true;
    case 0x04: key.kind = KeyKind::kDeleteOrEnd; return true;
    case 0x05: key.kind = KeyKind::kEnd; return true;
    case 0x06: key.kind = KeyKind::kRight; return true;
    case 0x08:
    case kDel: key.kind = KeyKind::kBackspace; return true;
    case 0x09: key.kind = KeyKind::kComplete; return true;
    case '\n':
    case '\r': key.kind = KeyKind::kEnter; return true;
    case 0x0B: key.kind = KeyKind::kKillToEnd; return true;
    case 0x0C: key.kind = KeyKind::kRedraw; return true;
    case 0x0E: key.kind = KeyKind::kDown; return true;
    case 0x10: key.kind = KeyKind::kUp; return true;
    case 0x15: key.kind = KeyKind::kKillToStart; return true;
    case 0x17: key.kind = KeyKind::kKillWord; return true;
    case 0x19: key.kind = KeyKind::kYank; return true;
    case 0x1F: key.kind = KeyKind::kUndo; return true;
    default: return false;
  }
}

bool KeyDecoder::Escape(Key& key, bool& is_key) {
  is_key = false;
  const std::size_t i = at_ + 1;
  if (i >= pending_.size()) return false;  // a lone Escape, or the start of a sequence
  const auto kind = static_cast<unsigned char>(pending_[i]);
  if (kind == '[' || kind == 'O') return Sequence(kind, key, is_key);
  // Alt with a character, or an Escape before another key: the Escape
  // goes and the character or key after it stays, unless Alt makes it one
  // of the word keys.
  at_ = i;
  if (pasting_) return true;
  if (kind == 'b' || kind == 'B') {
    key.kind = KeyKind::kWordLeft;
  } else if (kind == 'f' || kind == 'F') {
    key.kind = KeyKind::kWordRight;
  } else if (kind == kDel) {
    key.kind = KeyKind::kKillWord;
  } else if (kind == 'd') {
    key.kind = KeyKind::kKillWordRight;
  } else {
    return true;
  }
  at_ = i + 1;
  is_key = true;
  return true;
}

bool KeyDecoder::Sequence(unsigned char kind, Key& key, bool& is_key) {
  // CSI (ESC [) or SS3 (ESC O): parameters, intermediates, one final byte.
  // Past kLongestSequence bytes it is cut off at that length, wherever the
  // reads happened to split it.
  const std::string_view bytes(pending_);
  const std::size_t limit = std::min(bytes.size(), at_ + kLongestSequence);
  std::size_t i = at_ + 2;
  const std::size_t params_start = i;
  while (i < limit && IsParameter(static_cast<unsigned char>(bytes[i]))) ++i;
  const std::size_t params_end = i;
  if (kind == '[') {
    while (i < limit && IsIntermediate(static_cast<unsigned char>(bytes[i]))) ++i;
  }
  if (i >= limit) {
    if (limit == bytes.size() && limit < at_ + kLongestSequence) return false;
    at_ = limit;
    return true;
  }
  const auto final = static_cast<unsigned char>(bytes[i]);
  if (!IsFinal(final)) {
    at_ = i;  // broken off: what came so far is dropped, the byte is read anew
    return true;
  }
  if (kind == '[' && final == 'M' && i == params_start) return MouseReport();
  // The Linux console's function keys: ESC [ [ A to ESC [ [ E.
  if (kind == '[' && final == '[' && i == params_start) {
    if (i + 1 >= bytes.size()) return false;
    at_ = i + 2;
    return true;
  }
  at_ = i + 1;
  if (kind == '[' && ReportKey(final, bytes.substr(params_start, params_end - params_start),
                               bytes.substr(params_end, i - params_end), key)) {
    is_key = true;
    return true;
  }
  SequenceKey(kind, final, bytes.substr(params_start, params_end - params_start), key, is_key);
  return true;
}

bool KeyDecoder::MouseReport() {
  // ESC [ M, then the button and the two coordinates, each one byte.
  constexpr std::size_t kReportSize = 6;
  if (pending_.size() - at_ < kReportSize) return false;
  at_ += kReportSize;
  return true;
}

bool KeyDecoder::ReportKey(unsigned char final, std::string_view params, std::string_view intermediates, Key& key) {
  if (final == 'R' && intermediates.empty() && awaited_ > 0 && !params.empty() && params[0] < '<') {
    key.kind = KeyKind::kCursorReport;
    Numbers(params, key.row, key.col);
    return true;
  }
  if (final == 'y' && intermediates == "$" && params.starts_with('?')) {
    key.kind = KeyKind::kModeReport;
    Numbers(params.substr(1), key.row, key.col);
    return true;
  }
  return false;
}

bool KeyDecoder::TakeReport(Key& key, int cursor_reports_awaited) {
  awaited_ = cursor_reports_awaited;
  for (std::size_t start = at_; start + 2 < pending_.size(); ++start) {
    if (static_cast<unsigned char>(pending_[start]) != kEscape || pending_[start + 1] != '[') continue;
    std::size_t i = start + 2;
    const std::size_t params_start = i;
    while (i < pending_.size() && IsParameter(static_cast<unsigned char>(pending_[i]))) ++i;
    const std::size_t params_end = i;
    while (i < pending_.size() && IsIntermediate(static_cast<unsigned char>(pending_[i]))) ++i;
    if (i >= pending_.size()) return false;
    const std::string_view bytes(pending_);
    if (ReportKey(static_cast<unsigned char>(pending_[i]), bytes.substr(params_start, params_end - params_start),
                  bytes.substr(params_end, i - params_end), key)) {
      pending_.erase(start, i + 1 - start);
      return true;
    }
  }
  return false;
}

void KeyDecoder::SequenceKey(unsigned char kind, unsigned char final, std::string_view params, Key& key, bool& is_key) {
  const bool private_marker = !params.empty() && params[0] >= '<';
  int first = 0;
  int second = 0;
  Numbers(params, first, second);
  if (kind == '[' && final == '~' && !private_marker) {
    if (first == 200 || first == 201) {
      pasting_ = first == 200;
      after_cr_ = false;
      return;
    }
    if (pasting_) return;
    is_key = true;
    switch (first) {
      case 1:
      case 7: key.kind = KeyKind::kHome; break;
      case 4:
      case 8: key.kind = KeyKind::kEnd; break;
      case 3: key.kind = KeyKind::kDelete; break;
      default: is_key = false;
    }
    return;
  }
  if (pasting_ || private_marker) return;
  // "ESC [ 1 ; 5 C" carries the modifier second, SS3's "ESC O 5 C" first.
  is_key = CursorKey(final, kind == '[' ? second : first, key.kind);
}

bool KeyDecoder::ControlKey(unsigned char byte, Key& key) {
  ++at_;
  if (!pasting_) return Control(byte, key);
  if (byte == '\r' || byte == '\n') {
    key.kind = KeyKind::kPasteBreak;
    return true;
  }
  if (byte == '\t') {
    key.kind = KeyKind::kText;
    key.text = " ";  // a tab's width depends on where it falls; one space does not
    return true;
  }
  return false;
}

// A run of printable characters is one key, however long.
bool KeyDecoder::TextKey(Key& key) {
  const std::string_view bytes(pending_);
  std::size_t start = at_;
  while (at_ < bytes.size() && !IsControl(static_cast<unsigned char>(bytes[at_]))) {
    if (static_cast<unsigned char>(bytes[at_]) < 0x80) {
      ++at_;  // printable ASCII, the bulk of a paste
      continue;
    }
    char32_t cp = 0;
    const int n = DecodeUtf8(bytes.substr(at_), cp);
    if (n == 0) break;  // the rest of the character is still to come
    if (n < 0 || (cp >= 0x80 && cp <= 0x9F)) {
      // Not a character, or a C1 control: dropped.
      if (at_ > start) break;
      start = ++at_;
      continue;
    }
    at_ += static_cast<std::size_t>(n);
  }
  if (at_ == start) return false;
  key.kind = KeyKind::kText;
  key.text = bytes.substr(start, at_ - start);
  return true;
}

bool KeyDecoder::Next(Key& key, int cursor_reports_awaited) {
  awaited_ = cursor_reports_awaited;
  while (at_ < pending_.size()) {
    const auto byte = static_cast<unsigned char>(pending_[at_]);
    if (byte == kEscape) {
      bool is_key = false;
      if (!Escape(key, is_key)) return false;
      if (!is_key) continue;
      after_cr_ = false;
      return true;
    }
    // Enter, or a pasted line break, as CR LF is one, not two.
    const bool after_cr = after_cr_;
    after_cr_ = byte == '\r';
    if (byte == '\n' && after_cr) {
      ++at_;
      continue;
    }
    if (IsControl(byte)) {
      if (ControlKey(byte, key)) return true;
      continue;
    }
    if (TextKey(key)) return true;
    // Only the start of a character, still to come, stops a run at once.
    if (at_ < pending_.size() && !IsControl(static_cast<unsigned char>(pending_[at_]))) return false;
  }
  return false;
}

bool KeyDecoder::waiting_on_escape() const {
  return at_ + 1 == pending_.size() && static_cast<unsigned char>(pending_[at_]) == kEscape;
}

void KeyDecoder::EndEscape() {
  if (waiting_on_escape()) at_ = pending_.size();
}

void KeyDecoder::EndPaste() {
  pasting_ = false;
  after_cr_ = false;
}

void KeyDecoder::EndAnswer() {
  if (after_cr_ && at_ < pending_.size() && pending_[at_] == '\n') ++at_;
  after_cr_ = false;
}

}  // namespace ccommit
