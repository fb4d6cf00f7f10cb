#pragma once

#include <string>

#include "core/base/error.hpp"

namespace tavimond::vlm {

// A weight file that cannot be used: unreadable, malformed, or not holding the tensor asked for.
// The message names the file (and the tensor, where one is involved).
class WeightsError : public Error {
 public:
  explicit WeightsError(const std::string& message, ErrorKind kind = ErrorKind::damaged,
                        std::string detail = {})
      : Error(kind, message, std::move(detail)) {}
};

}  // namespace tavimond::vlm
