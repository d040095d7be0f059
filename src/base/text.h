// Unicode white-space trimming of UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace ccommit {

// Removes leading and trailing characters with the Unicode White_Space
// property.  Every other byte, invalid UTF-8 and NUL included, is kept.
std::string_view Trim(std::string_view text);

// The same, in place, without copying the kept bytes elsewhere.
void TrimInPlace(std::string& text);

}  // namespace ccommit
