#pragma once

#include <string>

#include "core/base/error.hpp"

namespace tavimond::vlm::jinja {

// A template that does not parse, or fails while rendering (an unknown filter, a type error, a call of
// raise_exception, a limit of limits.hpp reached). The message names the line of the template.
class TemplateError : public Error {
 public:
  explicit TemplateError(const std::string& message, ErrorKind kind = ErrorKind::invalidInput,
                         std::string detail = {})
      : Error(kind, message, std::move(detail)) {}
};

}  // namespace tavimond::vlm::jinja
