#include "vlm/chat_template/builtins.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/text/text.hpp"

namespace tavimond::vlm::jinja {
namespace {

const Value& argument(const CallArgs& args, std::size_t index, const char* name, int line, const char* owner) {
  const Value* v = args.get(index, name);
  if (v == nullptr) fail(line, std::string(owner) + " needs the argument '" + name + "'");
  return *v;
}

Value optionalArgument(const CallArgs& args, std::size_t index, const char* name) {
  const Value* v = args.get(index, name);
  return v ? *v : Value();
}

const std::string& textOf(const Value& v, int line, const char* owner) {
  if (!v.isString()) fail(line, std::string(owner) + " works on text, not " + typeName(v));
  return v.asString();
}

std::string capitalize(const std::string& s) {
  std::string out = text::lowercased(s);
  const std::string first = text::prefixCharacters(out, 1);
  return text::uppercased(first) + out.substr(first.size());
}

std::string title(const std::string& s) {
  std::string out;
  bool startOfWord = true;
  for (const std::string& character : text::characters(s)) {
    const bool letter = !character.empty() && (std::isalnum(static_cast<unsigned char>(character[0])) ||
                                                static_cast<unsigned char>(character[0]) >= 0x80);
    out += letter ? (startOfWord ? text::uppercased(character) : text::lowercased(character)) : character;
    startOfWord = !letter;
  }
  return out;
}

std::string strip(const std::string& s, const Value& chars, bool left, bool right) {
  if (chars.isString()) {
    const std::string& set = chars.asString();
    std::size_t begin = 0, end = s.size();
    if (left) begin = s.find_first_not_of(set);
    if (begin == std::string::npos) return "";
    if (right) end = s.find_last_not_of(set) + 1;
    return s.substr(begin, end - begin);
  }
  auto space = [](char32_t c) { return text::isWhitespaceOrNewline(c) || (c >= 0x1C && c <= 0x1F); };
  std::u32string u = text::scalars(s);
  std::size_t begin = 0, end = u.size();
  if (left)
    while (begin < end && space(u[begin])) ++begin;
  if (right)
    while (end > begin && space(u[end - 1])) --end;
  return text::utf8(std::u32string_view(u).substr(begin, end - begin));
}

std::string replace(const std::string& s, const std::string& from, const std::string& to, std::int64_t count) {
  if (from.empty()) return s;
  std::string out;
  std::size_t at = 0;
  for (std::int64_t done = 0; count < 0 || done < count; ++done) {
    const std::size_t found = s.find(from, at);
    if (found == std::string::npos) break;
    out.append(s, at, found - at).append(to);
    at = found + from.size();
  }
  return out + s.substr(at);
}

Array split(const std::string& s, const Value& separator, std::int64_t maxSplit) {
  Array parts;
  if (separator.isString() && !separator.asString().empty()) {
    const std::string& sep = separator.asString();
    std::size_t at = 0;
    for (std::int64_t done = 0; maxSplit < 0 || done < maxSplit; ++done) {
      const std::size_t found = s.find(sep, at);
      if (found == std::string::npos) break;
      parts.emplace_back(s.substr(at, found - at));
      at = found + sep.size();
    }
    parts.emplace_back(s.substr(at));
    return parts;
  }
  // No separator: runs of whitespace separate, and empty parts are dropped.
  std::size_t at = 0;
  while (true) {
    while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
    if (at >= s.size()) break;
    if (maxSplit >= 0 && static_cast<std::int64_t>(parts.size()) == maxSplit) {
      std::string rest = s.substr(at);
      while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.pop_back();
      parts.emplace_back(rest);
      break;
    }
    std::size_t end = at;
    while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
    parts.emplace_back(s.substr(at, end - at));
    at = end;
  }
  return parts;
}

bool affix(const std::string& s, const Value& candidates, bool prefix) {
  auto one = [&](const Value& c) {
    if (!c.isString()) return false;
    const std::string& a = c.asString();
    return a.size() <= s.size() && (prefix ? s.compare(0, a.size(), a) == 0 : s.compare(s.size() - a.size(), a.size(), a) == 0);
  };
  if (candidates.isArray()) return std::any_of(candidates.asArray().begin(), candidates.asArray().end(), one);
  return one(candidates);
}

std::int64_t integerArgument(const Value& v, std::int64_t fallback) { return v.isInteger() ? v.asInteger() : fallback; }

// The value at a dotted attribute path ("function.name").
Value attributePath(const Value& item, const std::string& path) {
  Value current = item;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t dot = std::min(path.find('.', at), path.size());
    const std::string key = path.substr(at, dot - at);
    if (!current.isObject()) return Value();
    const Value* found = current.asObject().find(key);
    if (found == nullptr) return Value();
    current = *found;
    at = dot + 1;
  }
  return current;
}

std::int64_t lengthOf(const Value& v, int line) {
  if (v.isString()) return static_cast<std::int64_t>(text::scalars(v.asString()).size());
  if (v.isArray()) return static_cast<std::int64_t>(v.asArray().size());
  if (v.isObject()) return static_cast<std::int64_t>(v.asObject().entries().size());
  if (v.isUndefined()) return 0;
  fail(line, std::string("a ") + typeName(v) + " has no length");
}

Value dictItems(const Value& v) {
  Array items;
  for (const auto& [key, item] : v.asObject().entries()) items.push_back(Array{Value(key), item});
  return items;
}

// select/reject and selectattr/rejectattr: the test named in args[first] with the rest as its arguments.
Value selectBy(const Value& operand, const CallArgs& args, bool byAttribute, bool keep, int line) {
  std::size_t next = 0;
  std::string attribute;
  if (byAttribute) attribute = textOf(argument(args, next++, "attribute", line, "selectattr"), line, "selectattr");
  const Value* testName = args.get(next++, "test");
  CallArgs testArgs;
  for (std::size_t i = next; i < args.positional.size(); ++i) testArgs.positional.push_back(args.positional[i]);
  Array kept;
  for (const Value& item : iterationItems(operand, line)) {
    const Value subject = byAttribute ? attributePath(item, attribute) : item;
    const bool pass = testName ? applyTest(textOf(*testName, line, "select"), subject, testArgs, line) : truthy(subject);
    if (pass == keep) kept.push_back(item);
  }
  return kept;
}

}  // namespace

bool contains(const Value& container, const Value& item, int line) {
  if (container.isString()) return item.isString() && container.asString().find(item.asString()) != std::string::npos;
  if (container.isArray())
    return std::any_of(container.asArray().begin(), container.asArray().end(), [&](const Value& v) { return equal(v, item); });
  if (container.isObject()) return item.isString() && container.asObject().find(item.asString()) != nullptr;
  if (container.isUndefined() || container.isNone()) return false;
  fail(line, std::string("cannot look inside ") + typeName(container));
}

Array iterationItems(const Value& v, int line) {
  if (v.isArray()) return v.asArray();
  if (v.isObject()) {
    Array keys;
    for (const auto& [key, item] : v.asObject().entries()) keys.emplace_back(key);
    return keys;
  }
  if (v.isString()) {
    Array characters;
    for (char32_t c : text::scalars(v.asString())) characters.emplace_back(text::utf8(std::u32string(1, c)));
    return characters;
  }
  if (v.isUndefined() || v.isNone()) return {};
  fail(line, std::string("cannot iterate over ") + typeName(v));
}

Value applyFilter(Context& context, const std::string& name, const Value& operand, const CallArgs& args, int line) {
  if (name == "tojson") {
    const Value indent = optionalArgument(args, 0, "indent");
    const Value sortKeys = optionalArgument(args, 99, "sort_keys");
    return toJson(operand, indent.isInteger() ? std::optional<int>(static_cast<int>(indent.asInteger())) : std::nullopt, truthy(sortKeys));
  }
  if (name == "length" || name == "count") return lengthOf(operand, line);
  if (name == "string") return toText(operand);
  if (name == "safe") return operand;
  if (name == "upper") return text::uppercased(textOf(operand, line, "upper"));
  if (name == "lower") return text::lowercased(textOf(operand, line, "lower"));
  if (name == "capitalize") return capitalize(textOf(operand, line, "capitalize"));
  if (name == "title") return title(textOf(operand, line, "title"));
  if (name == "trim") return strip(textOf(operand, line, "trim"), optionalArgument(args, 0, "chars"), true, true);
  if (name == "replace") {
    return replace(textOf(operand, line, "replace"), textOf(argument(args, 0, "old", line, "replace"), line, "replace"),
                   textOf(argument(args, 1, "new", line, "replace"), line, "replace"),
                   integerArgument(optionalArgument(args, 2, "count"), -1));
  }
  if (name == "default" || name == "d") {
    const Value fallback = optionalArgument(args, 0, "default_value");
    const bool boolean = truthy(optionalArgument(args, 1, "boolean"));
    if (operand.isUndefined() || (boolean && !truthy(operand))) return fallback.isUndefined() ? Value("") : fallback;
    return operand;
  }
  if (name == "first" || name == "last") {
    const Array items = iterationItems(operand, line);
    if (items.empty()) return Value();
    return name == "first" ? items.front() : items.back();
  }
  if (name == "list") return iterationItems(operand, line);
  if (name == "reverse") {
    if (operand.isString()) {
      std::u32string s = text::scalars(operand.asString());
      std::reverse(s.begin(), s.end());
      return text::utf8(s);
    }
    Array items = iterationItems(operand, line);
    std::reverse(items.begin(), items.end());
    return items;
  }
  if (name == "join") {
    const Value separator = optionalArgument(args, 0, "d");
    const Value attribute = optionalArgument(args, 1, "attribute");
    std::string out;
    bool first = true;
    for (const Value& item : iterationItems(operand, line)) {
      if (!first && separator.isString()) out += separator.asString();
      out += toText(attribute.isString() ? attributePath(item, attribute.asString()) : item);
      first = false;
    }
    return out;
  }
  if (name == "items") {
    if (!operand.isObject()) fail(line, "items works on a dict");
    return dictItems(operand);
  }
  if (name == "int") {
    if (operand.isInteger()) return operand;
    if (operand.isFloat()) return static_cast<std::int64_t>(operand.asNumber());
    if (operand.isBool()) return std::int64_t(operand.asBool());
    if (operand.isString()) {
      try {
        return static_cast<std::int64_t>(std::stoll(operand.asString()));
      } catch (const std::exception&) {
      }
    }
    return optionalArgument(args, 0, "default").isInteger() ? optionalArgument(args, 0, "default") : Value(0);
  }
  if (name == "float") {
    if (operand.isNumber()) return operand.asNumber();
    if (operand.isString()) {
      try {
        return std::stod(operand.asString());
      } catch (const std::exception&) {
      }
    }
    return 0.0;
  }
  if (name == "abs") {
    if (operand.isInteger()) return operand.asInteger() < 0 ? -operand.asInteger() : operand.asInteger();
    if (operand.isFloat()) return std::fabs(operand.asNumber());
    fail(line, "abs works on numbers");
  }
  if (name == "map") {
    Array mapped;
    const Value* attribute = args.get(99, "attribute");
    for (const Value& item : iterationItems(operand, line)) {
      if (attribute) {
        mapped.push_back(attributePath(item, textOf(*attribute, line, "map")));
      } else {
        CallArgs rest;
        for (std::size_t i = 1; i < args.positional.size(); ++i) rest.positional.push_back(args.positional[i]);
        mapped.push_back(applyFilter(context, textOf(argument(args, 0, "filter", line, "map"), line, "map"), item, rest, line));
      }
    }
    return mapped;
  }
  if (name == "select" || name == "reject") return selectBy(operand, args, false, name == "select", line);
  if (name == "selectattr" || name == "rejectattr") return selectBy(operand, args, true, name == "selectattr", line);
  if (name == "unique") {
    Array kept;
    for (const Value& item : iterationItems(operand, line))
      if (!contains(Value(kept), item, line)) kept.push_back(item);
    return kept;
  }
  if (name == "dictsort") {
    if (!operand.isObject()) fail(line, "dictsort works on a dict");
    Value items = dictItems(operand);
    std::stable_sort(items.asArray().begin(), items.asArray().end(),
                     [](const Value& a, const Value& b) { return a.asArray()[0].asString() < b.asArray()[0].asString(); });
    return items;
  }
  fail(line, "unknown filter '" + name + "'");
}

bool applyTest(const std::string& name, const Value& operand, const CallArgs& args, int line) {
  if (name == "defined") return !operand.isUndefined();
  if (name == "undefined") return operand.isUndefined();
  if (name == "none") return operand.isNone();
  if (name == "string") return operand.isString();
  if (name == "number") return operand.isNumber();
  if (name == "integer") return operand.isInteger();
  if (name == "float") return operand.isFloat();
  if (name == "boolean") return operand.isBool();
  if (name == "true") return operand.isBool() && operand.asBool();
  if (name == "false") return operand.isBool() && !operand.asBool();
  if (name == "mapping") return operand.isObject();
  if (name == "sequence") return operand.isArray() || operand.isString() || operand.isObject();
  if (name == "iterable") return operand.isArray() || operand.isString() || operand.isObject();
  if (name == "callable") return operand.isCallable();
  if (name == "odd" || name == "even") {
    if (!operand.isInteger()) fail(line, name + " works on integers");
    return (operand.asInteger() % 2 != 0) == (name == "odd");
  }
  if (name == "eq" || name == "equalto" || name == "sameas") return equal(operand, argument(args, 0, "other", line, name.c_str()));
  if (name == "ne") return !equal(operand, argument(args, 0, "other", line, "ne"));
  if (name == "in") return contains(argument(args, 0, "seq", line, "in"), operand, line);
  if (name == "lower") return operand.isString() && text::lowercased(operand.asString()) == operand.asString();
  if (name == "upper") return operand.isString() && text::uppercased(operand.asString()) == operand.asString();
  fail(line, "unknown test '" + name + "'");
}

std::optional<Value> boundMethod(const Value& object, const std::string& name) {
  if (object.isString()) {
    const std::string s = object.asString();
    if (name == "strip" || name == "lstrip" || name == "rstrip") {
      return Value(Function([s, name](Context&, const CallArgs& args) -> Value {
        return strip(s, optionalArgument(args, 0, "chars"), name != "rstrip", name != "lstrip");
      }));
    }
    if (name == "split")
      return Value(Function([s](Context&, const CallArgs& args) -> Value {
        return split(s, optionalArgument(args, 0, "sep"), integerArgument(optionalArgument(args, 1, "maxsplit"), -1));
      }));
    if (name == "startswith" || name == "endswith")
      return Value(Function([s, name](Context&, const CallArgs& args) -> Value {
        return affix(s, argument(args, 0, "prefix", 0, name.c_str()), name == "startswith");
      }));
    if (name == "upper" || name == "lower")
      return Value(Function([s, name](Context&, const CallArgs&) -> Value {
        return name == "upper" ? text::uppercased(s) : text::lowercased(s);
      }));
    if (name == "title") return Value(Function([s](Context&, const CallArgs&) -> Value { return title(s); }));
    if (name == "capitalize") return Value(Function([s](Context&, const CallArgs&) -> Value { return capitalize(s); }));
    if (name == "replace")
      return Value(Function([s](Context&, const CallArgs& args) -> Value {
        const Value& from = argument(args, 0, "old", 0, "replace");
        const Value& to = argument(args, 1, "new", 0, "replace");
        if (!from.isString() || !to.isString()) fail(0, "replace needs text");
        return replace(s, from.asString(), to.asString(), integerArgument(optionalArgument(args, 2, "count"), -1));
      }));
    return std::nullopt;
  }
  if (object.isObject()) {
    if (name == "items") return Value(Function([object](Context&, const CallArgs&) -> Value { return dictItems(object); }));
    if (name == "keys" || name == "values")
      return Value(Function([object, name](Context&, const CallArgs&) -> Value {
        Array out;
        for (const auto& [key, item] : object.asObject().entries()) out.push_back(name == "keys" ? Value(key) : item);
        return out;
      }));
    if (name == "get")
      return Value(Function([object](Context&, const CallArgs& args) -> Value {
        const Value& key = argument(args, 0, "key", 0, "get");
        if (key.isString())
          if (const Value* found = object.asObject().find(key.asString())) return *found;
        const Value* fallback = args.get(1, "default");
        return fallback ? *fallback : Value(nullptr);
      }));
  }
  return std::nullopt;
}

void addGlobals(Context& context) {
  context.set("raise_exception", Value(Function([](Context&, const CallArgs& args) -> Value {
    const Value* message = args.get(0, "message");
    throw TemplateError("The chat template refused the conversation: " + (message ? toText(*message) : std::string()));
  })));
  context.set("namespace", Value(Function([](Context&, const CallArgs& args) -> Value {
    Value space = Value::object();
    for (const auto& [key, v] : args.named) space.asObject().set(key, v);
    return space;
  })));
  context.set("range", Value(Function([](Context&, const CallArgs& args) -> Value {
    std::int64_t start = 0, stop = 0, step = 1;
    auto integer = [](const Value& v) {
      if (!v.isInteger()) fail(0, "range needs integers");
      return v.asInteger();
    };
    if (args.positional.size() == 1) stop = integer(args.positional[0]);
    else if (args.positional.size() >= 2) {
      start = integer(args.positional[0]);
      stop = integer(args.positional[1]);
      if (args.positional.size() >= 3) step = integer(args.positional[2]);
    }
    if (step == 0) fail(0, "range step cannot be zero");
    // Bounded: a template must not be able to allocate without limit.
    constexpr std::int64_t kMax = 1'000'000;
    Array values;
    for (std::int64_t i = start; step > 0 ? i < stop : i > stop; i += step) {
      if (static_cast<std::int64_t>(values.size()) >= kMax) fail(0, "range is too long");
      values.emplace_back(i);
    }
    return values;
  })));
}

}  // namespace tavimond::vlm::jinja
