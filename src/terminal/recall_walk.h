// Tab, Up and Down over what an answer may become: the words a question
// completes (the commit types), or the answers recalled from before,
// gathered while typing goes on.  A key that needs recalled answers not in
// yet waits for them, in order.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/keys.h"
#include "terminal/terminal.h"

namespace ccommit {

class RecallWalk {
 public:
  // `recall` may be null: only `words` are walked then, by Tab alone.
  RecallWalk(std::span<const std::string_view> words, Recall* recall);
  ~RecallWalk();
  RecallWalk(const RecallWalk&) = delete;
  RecallWalk& operator=(const RecallWalk&) = delete;

  // Tab, Up or Down was pressed; what it does comes from Next.
  void Press(KeyKind kind);
  // The next key pressed whose candidates are in: `with` is what the answer,
  // `text` now, becomes.  False when no key is left, or the rest wait.
  bool Next(std::string_view text, std::string& with);
  // An edit came: keys still waiting would undo it.
  void Drop() { waiting_.clear(); }

  // Gathering recalled answers is under way: poll these, then Step.
  std::span<const int> fds() const;
  void Step() { Load(); }

 private:
  // True once the candidates are in; starts gathering them if need be.
  bool Load();

  bool completes_words_;
  Recall* recall_;
  bool started_ = false;
  bool loaded_ = false;
  std::vector<std::string> candidates_;
  int at_ = -1;        // where Up and Down have got to; -1: the answer being typed
  std::string draft_;  // the answer being typed, while Up shows another
  std::vector<KeyKind> waiting_;
};

}  // namespace ccommit
