/*
 * Holds the candidates that Tab, Up and Down choose from: the given words, or recalled answers
 * gathered by starting the recall and stepping it until it says all are in. Recalled answers are
 * run through a key decoder so only the text typing them would insert is kept, and empty results
 * are dropped. Pressed keys queue in `waiting_`, and Next plays them in order only once Load
 * reports the candidates in.
 */
#include "terminal/recall_walk.h"

#include "base/base.h"

namespace ccommit {
namespace {

// The longest text that every candidate starting with `prefix` starts with,
// cut back to whole characters; `prefix` itself when none does.
std::string Complete(std::string_view prefix, std::span<const std::string> candidates) {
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
  // Cut back so the completion never ends inside a UTF-8 sequence, but never shorter than
  // `prefix`: "fé" and "fè" share two bytes, the second a lead byte, so "f" is kept.
  while (common > prefix.size() && common < first.size() && IsContinuation(static_cast<unsigned char>(first[common])))
    --common;
  return std::string(first.substr(0, common));
}

// What may reach the screen of text that did not come from the keyboard:
// what typing it would have inserted.
std::string Cleaned(std::string_view text) {
  KeyDecoder decoder;
  decoder.Feed(text);
  std::string cleaned;
  Key key;
  while (decoder.Next(key)) {
    if (key.kind == KeyKind::kText) cleaned.append(key.text);
  }
  return cleaned;
}

}  // namespace

RecallWalk::RecallWalk(std::span<const std::string_view> words, Recall* recall)
    : completes_words_(!words.empty()), recall_(completes_words_ ? nullptr : recall) {
  candidates_.assign(words.begin(), words.end());
}

RecallWalk::~RecallWalk() {
  // A gathering begun and not finished is stopped.
  if (recall_ && started_ && !loaded_) recall_->Stop();
}

void RecallWalk::Press(KeyKind kind) {
  if (completes_words_ ? kind != KeyKind::kComplete : recall_ == nullptr) return;
  waiting_.push_back(kind);
}

std::span<const int> RecallWalk::fds() const {
  return recall_ && started_ && !loaded_ ? recall_->fds() : std::span<const int>();
}

bool RecallWalk::Load() {
  if (loaded_ || completes_words_) return true;
  if (!recall_) return false;
  if (!started_) recall_->Start();
  started_ = true;
  if (!recall_->Step()) return false;
  loaded_ = true;
  for (const std::string& answer : recall_->answers()) {
    std::string cleaned = Cleaned(answer);
    if (!cleaned.empty()) candidates_.push_back(std::move(cleaned));
  }
  return true;
}

bool RecallWalk::Next(std::string_view text, std::string& with) {
  // While Load is false the key stays queued for a later Step; a key that does nothing here is
  // still used up.
  while (!waiting_.empty() && Load()) {
    const KeyKind kind = waiting_.front();
    waiting_.erase(waiting_.begin());
    const int count = static_cast<int>(candidates_.size());
    if (kind == KeyKind::kComplete) {
      with = Complete(text, candidates_);
      return true;
    }
    if (kind == KeyKind::kUp && at_ + 1 < count) {
      // The typed answer is kept on the first Up, and Down from the newest candidate brings it
      // back.
      if (at_ < 0) draft_ = text;
      with = candidates_[static_cast<std::size_t>(++at_)];
      return true;
    }
    if (kind == KeyKind::kDown && at_ >= 0) {
      --at_;
      with = at_ < 0 ? draft_ : candidates_[static_cast<std::size_t>(at_)];
      return true;
    }
  }
  return false;
}

}  // namespace ccommit
