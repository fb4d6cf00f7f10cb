#pragma once

#include <stdexcept>
#include <string>

namespace tavimond::vlm::jinja {

// A template that does not parse, or fails while rendering (an unknown filter, a type error, a call of
// raise_exception). The message names the line of the template.
class TemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tavimond::vlm::jinja
