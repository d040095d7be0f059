// The editor's session, driven by a sequence of events against libvterm in
// process: the first bytes pick the window (0 to 200 columns, 0 to 60
// rows; 0 is a terminal that reports no size) and how the terminal
// reports (at once, late, never; grapheme clustering settable or not);
// the rest are events: clusters of every width class and kind typed, line
// feeds in the body, every editing key, pastes, resizes, time passing and
// reports made up or garbled.  After each event the screen from the
// prompt's row must be what libvterm draws for the prompt and the answer,
// the cursor where libvterm puts it, and the rows above the prompt as they
// were, wherever the editor can know every width it needs; and an answer
// only typed must be exactly what was typed.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/vterm_screen.h"
#include "utf8_check.h"

namespace {

using ccommit::testing::SessionDriver;

const char* const kClusters[] = {
    "a",
    " ",
    "z",
    "中",
    "한",
    "か",
    "，",
    "“",
    "…",
    "①",
    "§",
    "é",
    "👍",
    "👍🏽",
    "❤️",
    "☺︎",
    "1️⃣",
    "👨‍👩‍👧",
    "👨‍💻",
    "🇨🇳",
    "🇨",
    "🏴󠁧󠁢󠁥󠁮󠁧󠁿",
    "\u1100\u1161\u11A8",
    "e\u0301",
    "\u0301",
    "中🏽",
    "🏽",
    "\u3000",
    "\t",
};

const char* const kKeys[] = {
    "\x1b[D",   "\x1b[C",  "\x1b[H", "\x1b[F", "\x1b[1;5D", "\x1b[1;5C", "\x7f",   "\x1b[3~", "\x0b", "\x15",
    "\x17",     "\x19",
    "\x1b\x64",  // Alt-D
    "\x1f",     "\x0c",    "\x01",   "\x05",   "\x02",      "\x06",      "\x1b[A", "\x1b[B",  "\x1b", "\x04",
    "\x1b\x62",  // Alt-B
    "\x1b[Z",   "\x1b[5~",
};

// Reports the editor never asked for, or cut short: a terminal's noise.
const char* const kGarbled[] = {
    "\x1b[1;1R", "\x1b[9;300R", "\x1b[2;R", "\x1b[?2027;1$y", "\x1b[?2027;2$y", "\x1b[", "\x1b[12;", "\x1b[0R",
};

class Events {
 public:
  Events(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

template <class T, std::size_t N>
T Pick(T (&table)[N], std::uint8_t byte) {
  return table[byte % N];
}

struct Run {
  Run(int rows, int cols, bool breaks) : driver(rows, cols), keep_breaks(breaks) {}

  SessionDriver driver;
  bool keep_breaks;
  std::string typed;       // what was typed since the answer began
  bool only_typed = true;  // nothing but text typed: the answer is `typed`

  void Start(bool wide_prompt) {
    const bool narrow = driver.cols() < 2;
    driver.Start(narrow || !wide_prompt ? "> " : "请输入范围: ", keep_breaks);
    typed.clear();
    only_typed = true;
  }

  void Check(const char* what) {
    if (driver.editing() && only_typed && driver.answer() != typed) {
      (void)std::fprintf(stderr, "after %s the answer is not what was typed\n", what);
      std::abort();
    }
    if (!driver.editing() || !driver.KnowsEveryWidth()) return;
    const std::string wrong = driver.Mismatch();
    if (!wrong.empty()) {
      (void)std::fprintf(stderr, "after %s, in %dx%d:\n%s", what, driver.cols(), driver.rows(), wrong.c_str());
      std::abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  Events events(data, size);
  const int cols = events.Next() % 201;
  const int rows = events.Next() % 61;
  const std::uint8_t how = events.Next();
  Run run(rows, cols, (how & 16) != 0);
  run.driver.set_reporting((how & 1) == 0);
  if (how & 2) run.driver.set_clustering_settable();
  if (how & 4) run.driver.set_delay(std::chrono::milliseconds(150));
  const bool wide_prompt = (how & 8) != 0;
  run.Start(wide_prompt);
  int answers = 0;
  while (events.more() && answers < 4) {
    const std::uint8_t event = events.Next();
    const std::uint8_t arg = events.Next();
    switch (event % 8) {
      case 0:
      case 1:
      case 2: {
        const std::string cluster = Pick(kClusters, arg);
        // A tab typed is a key (completion), not text.
        if (cluster == "\t")
          run.only_typed = false;
        else
          run.typed += cluster;
        run.driver.Type(cluster);
        run.Check("a cluster");
        break;
      }
      case 3:
        run.only_typed = false;
        run.driver.Type(Pick(kKeys, arg));
        run.Check("a key");
        break;
      case 4: {
        std::string pasted;
        std::string inserted;
        for (int n = arg % 6; n >= 0 && events.more(); --n) {
          const std::uint8_t pick = events.Next();
          if (pick % 7 == 0) {
            pasted += "\r\n";
            inserted += run.keep_breaks ? "\n" : " ";
          } else {
            const std::string cluster = Pick(kClusters, pick);
            pasted += cluster;
            // A pasted tab is a space: no key comes out of a paste.
            inserted += cluster == "\t" ? std::string(" ") : cluster;
          }
        }
        run.typed += inserted;
        run.driver.Type("\x1b[200~" + pasted + "\x1b[201~");
        run.Check("a paste");
        break;
      }
      case 5: {
        const std::uint8_t other = events.Next();
        run.driver.Resize(other % 61, arg % 201);
        run.Check("a resize");
        break;
      }
      case 6: {
        static const int kWaits[] = {10, 100, 300, 1000, 2500};
        run.driver.Wait(std::chrono::milliseconds(Pick(kWaits, arg)));
        run.Check("a wait");
        break;
      }
      default:
        if (arg % 3 == 0) {
          // Enter, and the next answer.
          run.driver.Finish();
          if (run.driver.ended()) return 0;
          ++answers;
          run.Start(wide_prompt);
        } else {
          run.only_typed = false;
          run.driver.Type(Pick(kGarbled, arg));
          run.Check("a garbled report");
        }
        break;
    }
  }
  return 0;
}
