// The platform's own text for an errno value, which is what ccommit prints:
// taken from strerror when the test runs, not from one libc's wording.
#pragma once

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>

namespace ccommit::testing {

// As a regular expression that matches the text literally.
inline std::string ErrorPattern(int error) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(std::string(std::strerror(error)), special, R"(\$&)");
}

}  // namespace ccommit::testing
