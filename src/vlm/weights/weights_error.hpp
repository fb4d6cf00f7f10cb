#pragma once

#include <stdexcept>
#include <string>

namespace tavimond::vlm {

// A weight file that cannot be used: unreadable, malformed, or not holding the tensor asked for.
// The message names the file (and the tensor, where one is involved).
class WeightsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tavimond::vlm
