#pragma once

// The one JSON writer of the program. Keys are always sorted (code point order of their UTF-8), strings
// keep their non-ASCII characters, and a non-finite number is never written.

#include "core/base/error.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace tavimond::json {

using Value = nlohmann::json;

struct WriteOptions {
  bool pretty = false;       // one member per line, two spaces of indent, "key" : value
  bool escapeSlash = false;  // write "/" as "\/" (what the platform's serialiser does by default)
};

// Thrown when a value cannot be written (a NaN or an infinity, or text that is not UTF-8).
class WriteError : public Error {
 public:
  explicit WriteError(const std::string& message) : Error(ErrorKind::invalidInput, message) {}
};

std::string write(const Value& value, WriteOptions options = {});

// Parses JSON text; nullopt-like behaviour is left to callers: throws nlohmann::json::exception.
inline Value parse(std::string_view text) { return Value::parse(text.begin(), text.end()); }

}  // namespace tavimond::json
