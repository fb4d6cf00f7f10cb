#pragma once

#include "core/base/error.hpp"

namespace tavimond {

// A stored learning file that cannot be decoded; what() says what is wrong with it.
class LearningFileError : public Error {
 public:
  explicit LearningFileError(const std::string& message) : Error(ErrorKind::damaged, message) {}
};

}  // namespace tavimond
