#pragma once

// The values a template works with, shaped after the Python values that chat templates were written
// for: lists and dicts are shared and mutable (a namespace is a dict), dicts keep insertion order.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavimond::vlm::jinja {

class Value;
class Context;
struct CallArgs;

using Array = std::vector<Value>;
using Function = std::function<Value(Context&, const CallArgs&)>;

class Object {
 public:
  const Value* find(std::string_view key) const;
  void set(std::string key, Value value);
  const std::vector<std::pair<std::string, Value>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, Value>> entries_;
};

class Value {
 public:
  struct Undefined {};
  using Storage = std::variant<Undefined, std::nullptr_t, bool, std::int64_t, double, std::string,
                               std::shared_ptr<Array>, std::shared_ptr<Object>, std::shared_ptr<Function>>;

  Value() = default;
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(std::int64_t(i)) {}
  Value(std::int64_t i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::make_shared<Array>(std::move(a))) {}
  Value(std::shared_ptr<Object> o) : v_(std::move(o)) {}
  Value(Function f) : v_(std::make_shared<Function>(std::move(f))) {}

  bool isUndefined() const { return std::holds_alternative<Undefined>(v_); }
  bool isNone() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool isBool() const { return std::holds_alternative<bool>(v_); }
  bool isInteger() const { return std::holds_alternative<std::int64_t>(v_); }
  bool isFloat() const { return std::holds_alternative<double>(v_); }
  bool isNumber() const { return isInteger() || isFloat(); }
  bool isString() const { return std::holds_alternative<std::string>(v_); }
  bool isArray() const { return std::holds_alternative<std::shared_ptr<Array>>(v_); }
  bool isObject() const { return std::holds_alternative<std::shared_ptr<Object>>(v_); }
  bool isCallable() const { return std::holds_alternative<std::shared_ptr<Function>>(v_); }

  bool asBool() const { return std::get<bool>(v_); }
  std::int64_t asInteger() const { return std::get<std::int64_t>(v_); }
  double asNumber() const { return isInteger() ? double(asInteger()) : std::get<double>(v_); }
  const std::string& asString() const { return std::get<std::string>(v_); }
  Array& asArray() const { return *std::get<std::shared_ptr<Array>>(v_); }
  Object& asObject() const { return *std::get<std::shared_ptr<Object>>(v_); }
  const Function& asFunction() const { return *std::get<std::shared_ptr<Function>>(v_); }

  static Value object() { return Value(std::make_shared<Object>()); }

 private:
  Storage v_;
};

struct CallArgs {
  std::vector<Value> positional;
  std::vector<std::pair<std::string, Value>> named;

  // The argument at `index`, or the one named `name`, or none.
  const Value* get(std::size_t index, std::string_view name) const;
};

Value fromJson(const nlohmann::ordered_json& json);

bool truthy(const Value& v);
bool equal(const Value& a, const Value& b);
// Python's str(): what {{ value }} prints.
std::string toText(const Value& v);
// Python's repr(), used inside printed lists and dicts.
std::string toRepr(const Value& v);
// JSON as Python's json.dumps writes it: ", " and ": " separators (or "," with an indent), non-ASCII
// kept, keys in insertion order unless sorted.
std::string toJson(const Value& v, std::optional<int> indent = std::nullopt, bool sortKeys = false);
const char* typeName(const Value& v);

}  // namespace tavimond::vlm::jinja
