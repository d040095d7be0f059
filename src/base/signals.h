// The one table of the signals this program knows by name: what each is
// called in "signal: ..." texts and whether its default action ends the
// process.  The guard, the terminal mode and the descriptions read it.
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
