/*
 * Writes JSON text in two steps: a scan decides whether the value can go to the writer as it
 * stands, and only a value that fails it is copied and repaired. pretty and compact share that
 * path and differ in how they report a failure, the first with an empty object and the second with
 * no value. The scan and the repair walk the same value types, so a type that gains a rule in one
 * needs it in the other.
 */
#include "core/mcp/mcp_json.hpp"

#include <cmath>

#include "core/json/base64.hpp"
#include "core/text/text.hpp"

namespace tavimond::MCPJSON {

std::string validUtf8(const std::string& text) { return text::wellFormedUtf8(text); }

namespace {

// True when the writer takes the value as it is, so that the common case needs no copy.
bool isClean(const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::number_float: return std::isfinite(value.get<double>());
    case json::Value::value_t::string: return text::isValidUtf8(value.get_ref<const std::string&>());
    case json::Value::value_t::array:
      for (const auto& item : value) {
        if (!isClean(item)) return false;
      }
      return true;
    case json::Value::value_t::object:
      for (auto it = value.begin(); it != value.end(); ++it) {
        // Keys are tested as well as values, since a key with bad bytes would also make the writer
        // fail.
        if (!text::isValidUtf8(it.key()) || !isClean(it.value())) return false;
      }
      return true;
    case json::Value::value_t::binary:
    case json::Value::value_t::discarded: return false;
    default: return true;
  }
}

std::string write(const json::Value& value, json::WriteOptions options) {
  return isClean(value) ? json::write(value, options) : json::write(sanitize(value), options);
}

}  // namespace

json::Value sanitize(const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::number_float:
      // Null keeps the place of the number, so [1.5, NaN] becomes [1.5, null] and later items do
      // not shift.
      return std::isfinite(value.get<double>()) ? value : json::Value(nullptr);
    case json::Value::value_t::string: return validUtf8(value.get_ref<const std::string&>());
    case json::Value::value_t::array: {
      json::Value out = json::Value::array();
      for (const auto& item : value) out.push_back(sanitize(item));
      return out;
    }
    case json::Value::value_t::object: {
      json::Value out = json::Value::object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        // Two keys that differ only in bad bytes meet in one: the first one kept wins.
        const std::string key = validUtf8(it.key());
        if (!out.contains(key)) out[key] = sanitize(it.value());
      }
      return out;
    }
    case json::Value::value_t::binary: return json::base64Encode(value.get_binary());
    case json::Value::value_t::discarded: return nullptr;
    // Null, booleans and integers have nothing to repair.
    default: return value;
  }
}

std::string pretty(const json::Value& value) {
  try {
    return write(value, {.pretty = true});
  } catch (const json::WriteError&) {
    return "{}";
  }
}

std::optional<std::string> compact(const json::Value& value) {
  // A lone string, number or null is turned away before any writing.
  if (!value.is_array() && !value.is_object()) return std::nullopt;
  try {
    return write(value, {});
  } catch (const json::WriteError&) {
    return std::nullopt;
  }
}

}  // namespace tavimond::MCPJSON
