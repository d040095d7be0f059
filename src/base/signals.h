// What this program knows of signals by name, from one table: which ones
// end the process (the guard around git and the terminal mode catch those)
// and how each is called in the "signal: ..." text of a git run that a
// signal ended.
#pragma once

#include <span>
#include <string_view>

namespace ccommit {

// Every signal whose default action ends the process and that a handler can
// catch: the table's and the real-time ones the C library leaves to
// programs.
std::span<const int> CatchableTerminatingSignals();

// The fixed description of `signal`, the same on every system and locale;
// "signal <n>", written into `scratch`, for one the table does not name.
std::string_view SignalDescription(int signal, char (&scratch)[32]);

}  // namespace ccommit
