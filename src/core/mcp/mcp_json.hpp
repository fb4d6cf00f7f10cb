#pragma once

// The JSON rules of the assistant server: every value a tool returns is made JSON-safe before it is
// written (text that is not UTF-8 gets U+FFFD in place of its bad bytes, a non-finite number becomes
// null, raw bytes become Base64 text), answers go out compact on one line, tool results indented.
// Keys are always sorted and "/" is never escaped.

#include <optional>
#include <string>

#include "core/json/json_writer.hpp"

namespace tavimond::MCPJSON {

// A copy of `value` that the JSON writer always accepts.
json::Value sanitize(const json::Value& value);

// Sanitized, indented, keys sorted; "{}" when it still cannot be written.
std::string pretty(const json::Value& value);

// Sanitized, on one line, keys sorted; nothing when the value is not an array or an object, or cannot
// be written.
std::optional<std::string> compact(const json::Value& value);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string validUtf8(const std::string& text);

}  // namespace tavimond::MCPJSON
