#include "base/result.h"

#include <cstring>

namespace ccommit {

Failure SystemFailure(std::string_view op, std::string_view path, int error) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(std::strerror(error));
  return Failure{std::move(text)};
}

}  // namespace ccommit
