/*
 * Reads typed values out of parsed JSON and throws on the first mismatch. The text, list and flag
 * readers go through required, and optionalInteger through optional, so a non-object is refused in
 * those two places. References and pointers handed out point into the caller's JSON, which must
 * outlive them.
 */
#include "core/records/stored_json.hpp"

#include "core/json/json_numbers.hpp"

namespace tavimond::stored {

// Builds the exception without throwing it; callers write the throw themselves.
json::Value::other_error invalid(const json::Value& where, const std::string& what) {
  return json::Value::other_error::create(501, what, &where);
}

const json::Value& required(const json::Value& object, const char* key) {
  if (!object.is_object()) throw invalid(object, "expected an object");
  // A missing key throws out_of_range, but a key holding null is returned and left to the typed
  // reader to refuse.
  return object.at(key);
}

const json::Value* optional(const json::Value& object, const char* key) {
  if (!object.is_object()) throw invalid(object, "expected an object");
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string requiredText(const json::Value& object, const char* key) {
  return required(object, key).get<std::string>();  // type_error for anything but a string
}

std::vector<std::string> requiredTexts(const json::Value& object, const char* key) {
  std::vector<std::string> texts;
  for (const auto& entry : requiredArray(object, key)) texts.push_back(entry.get<std::string>());
  return texts;
}

// get_ref throws type_error for anything but an array and copies nothing.
const json::Value::array_t& requiredArray(const json::Value& object, const char* key) {
  return required(object, key).get_ref<const json::Value::array_t&>();
}

bool requiredFlag(const json::Value& object, const char* key) {
  const json::Value& value = required(object, key);
  if (!value.is_boolean()) throw invalid(value, std::string(key) + " is not a flag");
  return value.get<bool>();
}

std::int64_t integer(const json::Value& value) {
  const std::optional<std::int64_t> number = json::integerIn<std::int64_t>(value);
  if (!number) throw invalid(value, "expected a 64-bit integer");
  return *number;
}

// Only a missing or null value gives nothing; a present value that is not an integer still throws.
std::optional<std::int64_t> optionalInteger(const json::Value& object, const char* key) {
  const json::Value* value = optional(object, key);
  if (value == nullptr) return std::nullopt;
  return integer(*value);
}

}  // namespace tavimond::stored
