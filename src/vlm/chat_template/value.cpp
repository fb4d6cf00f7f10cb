/*
 * Holds the rules for the values a template works with: building them from JSON, testing and
 * comparing them, and writing them as text or JSON. Lists and dicts record how deep they nest when
 * they are built or changed, and refuse to pass the limit. The walks that compare and print also
 * count their own depth, because a list's record can fall behind a dict inside it. These walks
 * charge a Budget as they go, so costly work ends in a TemplateError.
 */
#include "vlm/chat_template/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "vlm/chat_template/limits.hpp"
#include "vlm/chat_template/template_error.hpp"

namespace tavimond::vlm::jinja {

// Scans from the front, so a lookup costs time in proportion to the number of entries. The pointer
// leads to the stored value itself, and is null when the key is absent.
const Value* Object::find(std::string_view key) const {
  for (const auto& [k, v] : entries_)
    if (k == key) return &v;
  return nullptr;
}

namespace {

[[noreturn]] void tooDeep() {
  throw TemplateError(
      "A value is nested too deeply (more than " + std::to_string(kMaxValueNesting) + " levels).",
      ErrorKind::tooLarge);
}

}  // namespace

// An empty list has nesting 1, and any other is one deeper than its deepest item. Items may reach
// 199, giving a list of 200; an item already at 200 is refused. The items are measured before they
// are moved into shared storage.
Value::Value(Array a) {
  int deepest = 0;
  for (const Value& item : a) deepest = std::max(deepest, item.nesting());
  if (deepest >= kMaxValueNesting) tooDeep();
  nesting_ = deepest + 1;
  v_ = std::make_shared<Array>(std::move(a));
}

Value Value::object() { return Value(std::make_shared<Object>()); }
// The flag passed to Object is all that sets a namespace apart from a plain dict here.
Value Value::makeNamespace() { return Value(std::make_shared<Object>(true)); }

// A list answers with the number fixed when it was built, a dict with its current one. A list
// therefore does not notice when a dict inside it gets deeper later.
int Value::nesting() const {
  if (isArray()) return nesting_;
  if (isObject()) return asObject().nesting();
  return 0;
}

void Object::set(std::string key, Value value) {
  // Checked before anything is changed, so a refused value leaves the dict as it was.
  if (value.nesting() >= kMaxValueNesting) tooDeep();
  // Only ever rises: replacing a deep value with a flat one does not lower it. It must be worked
  // out before value is moved away.
  nesting_ = std::max(nesting_, value.nesting() + 1);
  for (auto& [k, v] : entries_) {
    if (k == key) {
      // A known key keeps its place in the order and gets the new value, so keys stay unique and
      // output order follows first insertion.
      v = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

// Position wins over name. For a call f(1, b=2), get(0, "a") finds 1 by position, and get(1, "b")
// finds 2 by name. Null means the argument was not given.
const Value* CallArgs::get(std::size_t index, std::string_view name) const {
  if (index < positional.size()) return &positional[index];
  for (const auto& [k, v] : named)
    if (k == name) return &v;
  return nullptr;
}

Value fromJson(const nlohmann::ordered_json& json) {
  switch (json.type()) {
    case nlohmann::ordered_json::value_t::null: return nullptr;
    case nlohmann::ordered_json::value_t::boolean: return json.get<bool>();
    case nlohmann::ordered_json::value_t::number_integer: return json.get<std::int64_t>();
    case nlohmann::ordered_json::value_t::number_unsigned: {
      const auto u = json.get<std::uint64_t>();
      // Integers above INT64_MAX become floating point and may lose digits, rather than wrapping
      // to negative numbers: 9223372036854775808 turns into about 9.22e18.
      return u <= std::uint64_t(INT64_MAX) ? Value(std::int64_t(u)) : Value(double(u));
    }
    case nlohmann::ordered_json::value_t::number_float: return json.get<double>();
    case nlohmann::ordered_json::value_t::string: return json.get<std::string>();
    case nlohmann::ordered_json::value_t::array: {
      Array items;
      items.reserve(json.size());
      for (const auto& item : json) items.push_back(fromJson(item));
      return items;
    }
    case nlohmann::ordered_json::value_t::object: {
      Value object = Value::object();
      for (const auto& [key, item] : json.items()) object.asObject().set(key, fromJson(item));
      return object;
    }
    // Binary and discarded values have no counterpart and become a default Value.
    default: return Value();
  }
}

// Follows Python: zero and empty text, lists and dicts are false, while the text "0" and NaN are
// true. Whatever is left at the end, a function, is true.
bool truthy(const Value& v) {
  if (v.isUndefined() || v.isNone()) return false;
  if (v.isBool()) return v.asBool();
  if (v.isInteger()) return v.asInteger() != 0;
  if (v.isFloat()) return v.asNumber() != 0.0;
  if (v.isString()) return !v.asString().empty();
  if (v.isArray()) return !v.asArray().empty();
  if (v.isObject()) return !v.asObject().entries().empty();
  return true;
}

namespace {

// Values of different kinds are unequal, apart from booleans against numbers. Functions match no
// branch, so a function does not even equal itself.
bool equalAt(const Value& a, const Value& b, Budget& budget, int depth) {
  budget.charge(1);
  // Counts the levels actually walked, up to 401, since the nesting a list has recorded may be too
  // low.
  if (depth > 2 * kMaxValueNesting + 1) tooDeep();
  if (a.isNumber() && b.isNumber()) return a.asNumber() == b.asNumber();
  if (a.isBool() && b.isBool()) return a.asBool() == b.asBool();
  // Python: True == 1
  if (a.isBool() && b.isNumber()) return (a.asBool() ? 1.0 : 0.0) == b.asNumber();
  // Swaps the sides so that the branch above handles it; the second call cannot swap again.
  if (a.isNumber() && b.isBool()) return equalAt(b, a, budget, depth);
  if (a.isString() && b.isString()) {
    // Paid before comparing. The shorter length is enough, as no more bytes than that can be
    // compared.
    budget.charge(std::min(a.asString().size(), b.asString().size()) / 16);
    return a.asString() == b.asString();
  }
  if (a.isNone() && b.isNone()) return true;
  if (a.isUndefined() && b.isUndefined()) return true;
  if (a.isArray() && b.isArray()) {
    const Array& x = a.asArray();
    const Array& y = b.asArray();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!equalAt(x[i], y[i], budget, depth + 1)) return false;
    return true;
  }
  if (a.isObject() && b.isObject()) {
    const auto& x = a.asObject().entries();
    const auto& y = b.asObject().entries();
    if (x.size() != y.size()) return false;
    for (const auto& [key, value] : x) {
      // Pays for the scan that find() makes for each key. Two equal dicts of 1,000 keys cost about
      // 1,000,000 steps, a fifth of the whole budget.
      budget.charge(x.size());
      // Order is ignored. With equal sizes and unique keys, finding each key of one side in the
      // other proves that both hold the same keys.
      const Value* other = b.asObject().find(key);
      if (other == nullptr || !equalAt(value, *other, budget, depth + 1)) return false;
    }
    return true;
  }
  return false;
}

std::string floatText(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buffer[64];
  // Gives the shortest digits that read back as the same number, which fit well within 64
  // characters.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
  std::string s(buffer, result.ptr);
  // Keeps a float recognizable as one: 2.0 comes out of to_chars as "2" and becomes "2.0", while
  // "1e+22" already has an exponent and stays.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// Python's json.dumps with ensure_ascii off escapes exactly what nlohmann's dump does.
void appendJsonString(std::string& out, const std::string& s) {
  // Invalid UTF-8 is replaced with U+FFFD; by default dump() would throw an exception of its own
  // instead.
  out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A list holding a namespace may be up to kMaxValueNesting levels deeper than it knows.
constexpr int kMaxNesting = 2 * kMaxValueNesting + 1;

// Charges the text appended since `before` and checks the length of the whole.
void grew(std::string& out, std::size_t before, Budget& budget) {
  if (out.size() > kMaxTextBytes) budget.text(out.size(), 0);
  budget.charge(1 + (out.size() - before) / 16);
}

void appendJson(std::string& out, const Value& v, Budget& budget, std::optional<int> indent, bool sortKeys,
                int depth) {
  if (depth > kMaxNesting) tooDeep();
  const std::size_t before = out.size();
  // With an indent a line break follows each comma, so a space there would be left trailing at the
  // end of the line.
  const std::string itemSeparator = indent ? "," : ", ";
  auto newline = [&](int level) {
    if (!indent) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(*indent) * static_cast<std::size_t>(level), ' ');
    // Adds a single step and checks the total length at once. The indentation itself is charged
    // when the enclosing list or dict finishes.
    grew(out, out.size(), budget);
  };
  if (v.isUndefined() || v.isNone())
    out += "null";
  else if (v.isBool())
    out += v.asBool() ? "true" : "false";
  else if (v.isInteger())
    out += std::to_string(v.asInteger());
  else if (v.isFloat()) {
    const double d = v.asNumber();
    out += std::isnan(d) ? "NaN" : std::isinf(d) ? (d > 0 ? "Infinity" : "-Infinity") : floatText(d);
  } else if (v.isString())
    appendJsonString(out, v.asString());
  else if (v.isArray()) {
    const Array& items = v.asArray();
    if (items.empty()) {
      out += "[]";
      return;
    }
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += itemSeparator;
      newline(depth + 1);
      appendJson(out, items[i], budget, indent, sortKeys, depth + 1);
    }
    newline(depth);
    out.push_back(']');
  } else if (v.isObject()) {
    // A copy, so that sorting the keys for output does not reorder the template's own dict.
    auto entries = v.asObject().entries();
    if (entries.empty()) {
      out += "{}";
      return;
    }
    if (sortKeys)
      std::stable_sort(entries.begin(), entries.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    out.push_back('{');
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out += itemSeparator;
      newline(depth + 1);
      appendJsonString(out, entries[i].first);
      out += ": ";
      appendJson(out, entries[i].second, budget, indent, sortKeys, depth + 1);
    }
    newline(depth);
    out.push_back('}');
  } else {
    out += "null";
  }
  // Measured from where this value began, so a list or dict pays again for the text of its items,
  // and deeply nested text is charged once per level.
  grew(out, before, budget);
}

std::string quoted(const std::string& s) {
  // Python's repr: single quotes unless the text holds one and no double quote.
  const char quote = s.find('\'') != std::string::npos && s.find('"') == std::string::npos ? '"' : '\'';
  std::string out(1, quote);
  for (char c : s) {
    // The backslash is escaped too, since otherwise a backslash in the text would look like the
    // start of an escape.
    if (c == quote || c == '\\') out.push_back('\\');
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else
      out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

// Declared ahead because the two call each other: appendRepr hands on everything but strings, and
// appendText uses appendRepr for what lists and dicts hold.
void appendText(std::string& out, const Value& v, Budget& budget, int depth);

// Strings are quoted inside a container but bare on their own: the text a prints as a, the list
// holding it as ['a'].
void appendRepr(std::string& out, const Value& v, Budget& budget, int depth) {
  if (v.isString()) {
    const std::size_t before = out.size();
    out += quoted(v.asString());
    grew(out, before, budget);
  } else {
    appendText(out, v, budget, depth);
  }
}

void appendText(std::string& out, const Value& v, Budget& budget, int depth) {
  if (depth > kMaxNesting) tooDeep();
  const std::size_t before = out.size();
  // An undefined value prints as nothing at all, where None prints its name.
  if (v.isUndefined()) return;
  if (v.isNone())
    out += "None";
  else if (v.isBool())
    out += v.asBool() ? "True" : "False";
  else if (v.isInteger())
    out += std::to_string(v.asInteger());
  else if (v.isFloat())
    out += floatText(v.asNumber());
  else if (v.isString())
    out += v.asString();
  else if (v.isArray()) {
    out += "[";
    const Array& items = v.asArray();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ", ";
      appendRepr(out, items[i], budget, depth + 1);
    }
    out += "]";
  } else if (v.isObject()) {
    out += "{";
    bool first = true;
    for (const auto& [key, item] : v.asObject().entries()) {
      out += (first ? "" : ", ") + quoted(key) + ": ";
      appendRepr(out, item, budget, depth + 1);
      first = false;
    }
    out += "}";
  } else {
    out += "<function>";
  }
  grew(out, before, budget);
}

}  // namespace

bool equal(const Value& a, const Value& b, Budget& budget) { return equalAt(a, b, budget, 0); }

// Differs from toText only for a value that is itself a string, which comes out in quotes.
std::string toRepr(const Value& v, Budget& budget) {
  std::string out;
  appendRepr(out, v, budget, 0);
  return out;
}

std::string toText(const Value& v, Budget& budget) {
  std::string out;
  appendText(out, v, budget, 0);
  return out;
}

std::string toJson(const Value& v, Budget& budget, std::optional<int> indent, bool sortKeys) {
  // Checked before writing, because appendJson converts the indent to an unsigned size and a
  // negative one would become huge. An indent of 0 still breaks lines; no indent at all keeps
  // everything on one line.
  if (indent && (*indent < 0 || *indent > kMaxJsonIndent))
    throw TemplateError("tojson's indent must lie between 0 and " + std::to_string(kMaxJsonIndent) + ".");
  std::string out;
  appendJson(out, v, budget, indent, sortKeys, 0);
  return out;
}

const char* typeName(const Value& v) {
  if (v.isUndefined()) return "undefined";
  if (v.isNone()) return "none";
  if (v.isBool()) return "boolean";
  if (v.isInteger()) return "integer";
  if (v.isFloat()) return "float";
  if (v.isString()) return "string";
  if (v.isArray()) return "list";
  if (v.isObject()) return "dict";
  return "function";
}

}  // namespace tavimond::vlm::jinja
