/*
 * Builds JSON fragments for saving and takes checked values out of parsed JSON when loading. On
 * the reading side parseObject gives the tree, member and objectMember step into it, and the
 * functions ending in Of convert a single value. Each check that fails throws LearningFileError,
 * so damaged content reaches the caller as one kind of error.
 */
#include "core/learning/learning_json.hpp"

#include "core/json/json_numbers.hpp"
#include "core/learning/learning_file_error.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavimond::learning {
namespace {

// The sentence is joined from both parts, so `expected` carries its own article: "score" and "a
// finite number" give "score is not a finite number". Because this never returns, callers may
// dereference their optional right after the check.
[[noreturn]] void wrongType(std::string_view what, const char* expected) {
  throw LearningFileError(std::string(what) + " is not " + expected);
}

}  // namespace

// The bytes of "é" fail the plain test whether char is signed or not, so the writer handles them;
// "harbor" takes the short path and comes out as 8 bytes, quotes included.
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

// The reference points into `object`, so the parsed tree must outlive it.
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
  const std::optional<std::int64_t> n = json::integerIn<std::int64_t>(value);
  if (!n) wrongType(what, "a 64-bit integer");
  return *n;
}

double numberOf(const json::Value& value, std::string_view what) {
  const std::optional<double> n = json::finiteNumber(value);
  if (!n) wrongType(what, "a finite number");
  return *n;
}

std::string stringOf(const json::Value& value, std::string_view what) {
  if (!value.is_string()) wrongType(what, "a string");
  return value.get<std::string>();
}

}  // namespace tavimond::learning
