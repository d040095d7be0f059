// The terminal room's parts that need no terminal: key decoding and the
// widths learned from the terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/keys.h"
#include "terminal/probe.h"

namespace ccommit {
namespace {

std::string Name(KeyKind kind) {
  switch (kind) {
    case KeyKind::kText: return "Text";
    case KeyKind::kPasteBreak: return "Break";
    case KeyKind::kEnter: return "Enter";
    case KeyKind::kLeft: return "Left";
    case KeyKind::kRight: return "Right";
    case KeyKind::kHome: return "Home";
    case KeyKind::kEnd: return "End";
    case KeyKind::kWordLeft: return "WordLeft";
    case KeyKind::kWordRight: return "WordRight";
    case KeyKind::kBackspace: return "Backspace";
    case KeyKind::kDelete: return "Delete";
    case KeyKind::kDeleteOrEnd: return "CtrlD";
    case KeyKind::kKillToStart: return "KillToStart";
    case KeyKind::kKillToEnd: return "KillToEnd";
    case KeyKind::kKillWord: return "KillWord";
    case KeyKind::kYank: return "Yank";
    case KeyKind::kRedraw: return "Redraw";
    case KeyKind::kComplete: return "Complete";
    case KeyKind::kUp: return "Up";
    case KeyKind::kDown: return "Down";
    case KeyKind::kKillWordRight: return "KillWordRight";
    case KeyKind::kUndo: return "Undo";
    case KeyKind::kCursorReport: return "CursorReport";
    case KeyKind::kModeReport: return "ModeReport";
  }
  return "?";
}

// Feeds the chunks one after another, as separate reads, and names every
// key that comes out: "Text(ab) Left".
std::string Decode(const std::vector<std::string>& chunks, int reports_awaited = 0) {
  KeyDecoder decoder;
  std::string keys;
  for (const std::string& chunk : chunks) {
    decoder.Feed(chunk);
    Key key;
    while (decoder.Next(key, reports_awaited)) {
      if (key.kind == KeyKind::kCursorReport) --reports_awaited;
      if (!keys.empty()) keys += ' ';
      keys += Name(key.kind);
      if (key.kind == KeyKind::kText) keys.append("(").append(key.text).append(")");
      if (key.kind == KeyKind::kCursorReport || key.kind == KeyKind::kModeReport) {
        keys.append("(").append(std::to_string(key.row)).append(",").append(std::to_string(key.col)).append(")");
      }
    }
  }
  return keys;
}

struct KeyCase {
  std::vector<std::string> chunks;
  std::string keys;
};

class KeyDecoderTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoderTest, DecodesWhatTerminalsSend) {
  EXPECT_EQ(Decode(GetParam().chunks), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyDecoderTest,
    ::testing::Values(
        // Text, whole characters only, however the reads split them.
        KeyCase{{"ab核"}, "Text(ab核)"}, KeyCase{{"\xE6", "\xA0", "\xB8"}, "Text(核)"},
        KeyCase{{"a\xE6",
                 "\xA0\xB8"
                 "b"},
                "Text(a) Text(核b)"},
        KeyCase{{"\xFF"
                 "a\xC0\xAF"
                 "b\x80"},
                "Text(a) Text(b)"},
        KeyCase{{"\xED\xA0\x80x"}, "Text(x)"},
        KeyCase{{"a\xC2\x85"
                 "b"},
                "Text(a) Text(b)"},  // C1 control U+0085
        KeyCase{{"\xE6"
                 "a"},
                "Text(a)"},  // a broken-off character is dropped
        // Cursor keys, every Home and End form.
        KeyCase{{"\x1b[D\x1b[C\x1bOD\x1bOC"}, "Left Right Left Right"},
        KeyCase{{"\x1b[H\x1b[F\x1bOH\x1bOF"}, "Home End Home End"},
        KeyCase{{"\x1b[1~\x1b[4~\x1b[7~\x1b[8~"}, "Home End Home End"}, KeyCase{{"\x1b", "[", "1", "~"}, "Home"},
        KeyCase{{"\x1b[3~\x1b[3;5~"}, "Delete Delete"},
        KeyCase{{"\x1b[1;5D\x1b[1;5C\x1b[1;3D\x1b"
                 "b\x1b"
                 "f\x1bO5D"},
                "WordLeft WordRight WordLeft WordLeft WordRight WordLeft"},
        KeyCase{{"\x1b[1;2D"}, "Left"},  // Shift only: not by words
        KeyCase{{"\x1b[A\x1b[B\x10\x0e"}, "Up Down Up Down"},
        // Control keys.
        KeyCase{{"\x01\x05\x02\x06\x0b\x15\x17\x0c\x09\x04"},
                "Home End Left Right KillToEnd KillToStart KillWord Redraw Complete CtrlD"},
        KeyCase{{"\x7f\x08\x1b\x7f"}, "Backspace Backspace KillWord"}, KeyCase{{"\r\n\r\r\n"}, "Enter Enter Enter"},
        KeyCase{{"\r", "\n", "a"}, "Enter Text(a)"},
        // Everything else is consumed whole and inserts nothing.
        KeyCase{{std::string("\x00\x03\x07\x0f\x11\x13\x14\x16\x1a\x1c\x1d\x1e", 12)}, ""},
        // Alt-D and Ctrl-_ (which Ctrl-/ sends too).
        KeyCase{{"\x1b"
                 "d\x1f"},
                "KillWordRight Undo"},
        // Shift-F3 on some terminals looks like a cursor report: with no
        // report awaited it is a key, and inserts nothing.  A DECRQM answer
        // is never a key.
        KeyCase{{"a\x1b[1;2Rb\x1b[?2027;0$yc"}, "Text(a) Text(b) ModeReport(2027,0) Text(c)"},
        KeyCase{{"\x1bOPa\x1b[15~b\x1b[24~c\x1b[2~d\x1b[5~\x1b[6~\x1b[999~e"},
                "Text(a) Text(b) Text(c) Text(d) Text(e)"},
        KeyCase{{"\x1b[[Aa\x1b[?25hb\x1b[<0;10;5Mc\x1b[>1;2cd"}, "Text(a) Text(b) Text(c) Text(d)"},
        // Alt or Escape with a character that is no key: the character stays.
        KeyCase{{"\x1bxa\x1b\x1b[D\x1b\r"}, "Text(xa) Left Enter"},
        KeyCase{{"a\x1b\xe4\xb8\xad", "b"}, "Text(a) Text(中) Text(b)"},
        KeyCase{{"\x1b", "\xe4", "\xb8\xad"}, "Text(中)"}, KeyCase{{"\x19\x1b\x7f"}, "Yank KillWord"},
        KeyCase{{"\x1b[12\x01"}, "Home"},  // broken off by a control byte
        // Garbage past any key's length is cut off there, however it was read.
        KeyCase{{"\x1b[" + std::string(70, '1'), "a"}, "Text(11111111) Text(a)"},
        KeyCase{{"\x1b[" + std::string(70, '1') + "a"}, "Text(11111111a)"},
        KeyCase{{"ab\x1b[Dc"}, "Text(ab) Left Text(c)"},
        // Bracketed paste: one insertion, line breaks marked, keys inside not keys.
        KeyCase{{"\x1b[200~a\r\nb\rc\nd\x1b[201~"}, "Text(a) Break Text(b) Break Text(c) Break Text(d)"},
        KeyCase{{"\x1b[200~a\r", "\nb\x1b[201~"}, "Text(a) Break Text(b)"},
        KeyCase{{"\x1b[20", "0~a\tb\x1b[D\x03\x7f\x1b[201", "~\r"}, "Text(a) Text( ) Text(b) Enter"},
        KeyCase{{"\x1b[200~\r\x1b[201~\n"}, "Break Enter"}));

TEST(KeyDecoderTest, ACursorReportIsOneOnlyWhileAwaited) {
  EXPECT_EQ(Decode({"a\x1b[12;5Rb\x1b[3;7R"}, 1), "Text(a) CursorReport(12,5) Text(b)");
  // Split across reads, and inside a paste.
  EXPECT_EQ(Decode({"\x1b[200~a\x1b[1", "2;5Rb\x1b[201~"}, 1), "Text(a) CursorReport(12,5) Text(b)");
}

TEST(KeyDecoderTest, TakesAReportFromAmongTheKeysAndLeavesThem) {
  KeyDecoder decoder;
  decoder.Feed("ab\x1b[D\x1b[4;9Rc");
  Key key;
  ASSERT_TRUE(decoder.TakeReport(key, 1));
  EXPECT_EQ(key.kind, KeyKind::kCursorReport);
  EXPECT_EQ(key.col, 9);
  EXPECT_FALSE(decoder.TakeReport(key, 1));
  std::string keys;
  while (decoder.Next(key)) {
    keys.append(Name(key.kind));
    if (key.kind == KeyKind::kText) keys.append(key.text);
    keys.append(" ");
  }
  EXPECT_EQ(keys, "Textab Left Textc ");
}

TEST(LearnedWidthTest, OneReportForEveryAmbiguousCharacterAndOneForEachOtherCluster) {
  LearnedWidths learned;
  EXPECT_EQ(learned.WidthOf("“"), -1);
  learned.Learn("…", Certainty::kAmbiguous, 2);
  EXPECT_EQ(learned.WidthOf("“"), 2);
  EXPECT_EQ(learned.WidthOf("①"), 2);
  EXPECT_EQ(learned.WidthOf("中"), -1);
  learned.Learn("👨‍👩‍👧", Certainty::kOwn, 6);
  EXPECT_EQ(learned.WidthOf("👨‍👩‍👧"), 6);
  EXPECT_EQ(learned.WidthOf("👍"), -1);
  learned.Forget();
  EXPECT_EQ(learned.WidthOf("👨‍👩‍👧"), -1);
}

}  // namespace
}  // namespace ccommit
