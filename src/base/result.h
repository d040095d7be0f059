// Failures as values: a call that can fail returns its value or a Failure
// carrying the text that the caller prints.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ccommit {

struct Failure {
  std::string message;
  // When non-zero, the caller ends the process by this signal once it has
  // printed the message, so that whoever ran it sees the interruption.
  int fatal_signal = 0;
};

// "<op> <path>: <reason>", the system's own wording of `error`.
Failure SystemFailure(std::string_view op, std::string_view path, int error);

template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}            // NOLINT(google-explicit-constructor)
  Result(Failure failure) : state_(std::move(failure)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return state_.index() == 0; }
  T& value() { return std::get<0>(state_); }
  Failure& failure() { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

}  // namespace ccommit
