#pragma once

#include <stdexcept>

namespace tavimond {

// A stored learning file that cannot be decoded; what() says what is wrong with it.
class LearningFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tavimond
