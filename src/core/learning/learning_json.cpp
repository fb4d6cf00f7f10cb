#include "core/learning/learning_json.hpp"

#include "core/learning/learning_file_error.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavimond::learning {
namespace {

[[noreturn]] void wrongType(std::string_view what, const char* expected) {
  throw LearningFileError(std::string(what) + " is not " + expected);
}

}  // namespace

std::string jsonText(std::string_view text) {
  // Printable ASCII without quote or backslash is written as it is; anything else goes through the writer.
  const bool plain = std::all_of(text.begin(), text.end(),
                                 [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
  if (!plain) return json::write(json::Value(std::string(text)));
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  out.append(text);
  out.push_back('"');
  return out;
}
std::string jsonNumber(double value) { return json::write(json::Value(value)); }

json::Value parseObject(std::string_view bytes) {
  json::Value value;
  try {
    value = json::parse(bytes);
  } catch (const json::Value::exception& error) {
    throw LearningFileError(std::string("not JSON: ") + error.what());
  }
  if (!value.is_object()) throw LearningFileError("not a JSON object");
  return value;
}

const json::Value& member(const json::Value& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || found->is_null()) {
    throw LearningFileError(std::string("member \"") + name + "\" is missing");
  }
  return *found;
}

const json::Value& objectMember(const json::Value& object, const char* name) {
  const json::Value& value = member(object, name);
  if (!value.is_object()) wrongType(std::string("\"") + name + "\"", "an object");
  return value;
}

std::int64_t integerOf(const json::Value& value, std::string_view what) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      wrongType(what, "a 64-bit integer");
    return static_cast<std::int64_t>(n);
  }
  if (!value.is_number_integer()) wrongType(what, "an integer");
  return value.get<std::int64_t>();
}

double numberOf(const json::Value& value, std::string_view what) {
  if (!value.is_number()) wrongType(what, "a number");
  const double n = value.get<double>();
  if (!std::isfinite(n)) wrongType(what, "a finite number");
  return n;
}

std::string stringOf(const json::Value& value, std::string_view what) {
  if (!value.is_string()) wrongType(what, "a string");
  return value.get<std::string>();
}

}  // namespace tavimond::learning
