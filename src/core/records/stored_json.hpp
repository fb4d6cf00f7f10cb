#pragma once

// Strict readers for the stored JSON of the batch file: a required key must be present with a value
// of its type, and an integer must be a JSON integer (not 3.0, not true). Every failure throws
// json::Value::exception, which the batch file's reader turns into "unreadable".

#include "core/json/json_writer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavimond::stored {

json::Value::other_error invalid(const json::Value& where, const std::string& what);

const json::Value& required(const json::Value& object, const char* key);
// The value under key, or null when it is missing or JSON null.
const json::Value* optional(const json::Value& object, const char* key);

std::string requiredText(const json::Value& object, const char* key);
std::vector<std::string> requiredTexts(const json::Value& object, const char* key);
const json::Value::array_t& requiredArray(const json::Value& object, const char* key);
bool requiredFlag(const json::Value& object, const char* key);
std::int64_t integer(const json::Value& value);
std::optional<std::int64_t> optionalInteger(const json::Value& object, const char* key);

}  // namespace tavimond::stored
