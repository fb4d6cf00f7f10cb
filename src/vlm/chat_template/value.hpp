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
class Budget;
struct CallArgs;

using Array = std::vector<Value>;
using Function = std::function<Value(Context&, const CallArgs&)>;

class Object;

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
  // Throws TemplateError when the items nest too deeply.
  Value(Array a);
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

  static Value object();
  static Value makeNamespace();

  // Levels of lists and dicts: 0 for a scalar, 1 for a list of scalars.
  int nesting() const;
  // Bytes of text held directly: a text's length, else 0.
  std::size_t textBytes() const { return isString() ? asString().size() : 0; }

 private:
  Storage v_;
  int nesting_ = 0;  // of a list
};

// A dict. Only a namespace changes after it is made; it never holds another namespace, so a list or
// dict that holds a namespace is at most kMaxValueNesting levels deeper than its `nesting()` says.
class Object {
 public:
  explicit Object(bool isNamespace = false) : namespace_(isNamespace) {}

  const Value* find(std::string_view key) const;
  // Throws TemplateError when the value would nest the dict too deeply.
  void set(std::string key, Value value);
  const std::vector<std::pair<std::string, Value>>& entries() const { return entries_; }
  bool isNamespace() const { return namespace_; }
  int nesting() const { return nesting_; }

 private:
  std::vector<std::pair<std::string, Value>> entries_;
  bool namespace_;
  int nesting_ = 1;
};

struct CallArgs {
  std::vector<Value> positional;
  std::vector<std::pair<std::string, Value>> named;

  // The argument at `index`, or the one named `name`, or none.
  const Value* get(std::size_t index, std::string_view name) const;
};

Value fromJson(const nlohmann::ordered_json& json);

// The functions below that walk lists and dicts charge the budget for each item they visit and for the
// text they make, and throw TemplateError when it runs out or a text grows past kMaxTextBytes.
bool truthy(const Value& v);
bool equal(const Value& a, const Value& b, Budget& budget);
// Python's str(): what {{ value }} prints.
std::string toText(const Value& v, Budget& budget);
// Python's repr(), used inside printed lists and dicts.
std::string toRepr(const Value& v, Budget& budget);
// JSON as Python's json.dumps writes it: ", " and ": " separators (or "," with an indent), non-ASCII
// kept, keys in insertion order unless sorted. `indent` is at most kMaxJsonIndent.
std::string toJson(const Value& v, Budget& budget, std::optional<int> indent = std::nullopt,
                   bool sortKeys = false);
const char* typeName(const Value& v);

}  // namespace tavimond::vlm::jinja
