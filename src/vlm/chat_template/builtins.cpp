/*
 * Carries out the filters, tests, bound methods and global functions that a chat template can
 * name. applyFilter looks a name up in a static table whose small lambdas adapt one calling
 * signature to the individual filter functions, while applyTest and boundMethod compare the name
 * step by step. iterationItems decides what looping over a value means, and the list filters go
 * through it, so lists, dict keys and characters behave alike in them. The Budget passed along is
 * the shared state: work and output size are reported to it, mostly before the work is done.
 * Errors go through fail, which must not return, since several functions end in it without a
 * return value.
 */
#include "vlm/chat_template/builtins.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include "core/text/text.hpp"

namespace tavimond::vlm::jinja {
namespace {

// Fetches a required argument by position or name and fails with the owner's name in the message
// when it is absent. The result is a reference to what args.get found, not a copy, so args has to
// outlive its use.
const Value& argument(const CallArgs& args, std::size_t index, const char* name, int line,
                      const char* owner) {
  const Value* v = args.get(index, name);
  if (v == nullptr) fail(line, std::string(owner) + " needs the argument '" + name + "'");
  return *v;
}

// A missing argument comes back as the undefined Value(), which callers tell apart by asking for
// the type they want: isString or isInteger is false for it, and their own default then applies.
Value optionalArgument(const CallArgs& args, std::size_t index, const char* name) {
  const Value* v = args.get(index, name);
  return v ? *v : Value();
}

// Guards the asString call and returns a reference into v, so v must stay alive as long as the
// text is used.
const std::string& textOf(const Value& v, int line, const char* owner) {
  if (!v.isString()) fail(line, std::string(owner) + " works on text, not " + typeName(v));
  return v.asString();
}

// Lowercases the whole text first and takes the first character from that result, not from s. The
// offset first.size() is then a byte count that fits out even if lowercasing changed the length of
// a character.
std::string capitalize(const std::string& s) {
  std::string out = text::lowercased(s);
  const std::string first = text::prefixCharacters(out, 1);
  return text::uppercased(first) + out.substr(first.size());
}

// Walks character by character, raising the first letter of each word and lowering the others.
// Digits count as letters here, so "ab-cd 1x" becomes "Ab-Cd 1x": the "-" and the space start new
// words, but the "1" uses up the start of its word and the x stays small.
std::string title(const std::string& s) {
  std::string out;
  bool startOfWord = true;
  for (const std::string& character : text::characters(s)) {
    // A first byte of 0x80 or more belongs to a multi-byte UTF-8 character, which is taken as a
    // letter so that an accented letter does not split a word. The casts to unsigned char are
    // needed because isalnum is undefined for negative values.
    const bool letter = !character.empty() && (std::isalnum(static_cast<unsigned char>(character[0])) ||
                                               static_cast<unsigned char>(character[0]) >= 0x80);
    out += letter ? (startOfWord ? text::uppercased(character) : text::lowercased(character)) : character;
    startOfWord = !letter;
  }
  return out;
}

// Trims the chosen ends. A text in chars is a set of characters to remove, not a prefix or suffix;
// any other value, including a missing argument, means white space.
std::string strip(const std::string& s, const Value& chars, bool left, bool right) {
  if (chars.isString()) {
    const std::string& set = chars.asString();
    std::size_t begin = 0, end = s.size();
    if (left) begin = s.find_first_not_of(set);
    // Nothing but characters of the set was found, so nothing remains. This must return before
    // substr, which throws for a start beyond the end.
    if (begin == std::string::npos) return "";
    // When only the right side is trimmed and all of s is in the set, find_last_not_of gives npos,
    // and npos + 1 wraps to 0, which yields the empty text.
    if (right) end = s.find_last_not_of(set) + 1;
    return s.substr(begin, end - begin);
  }
  // Adds the control characters 0x1C to 0x1F, which Python's str.strip also removes as white
  // space. Working on code points rather than bytes lets multi-byte spaces be recognized and never
  // cuts a character in half.
  auto space = [](char32_t c) { return text::isWhitespaceOrNewline(c) || (c >= 0x1C && c <= 0x1F); };
  std::u32string u = text::scalars(s);
  std::size_t begin = 0, end = u.size();
  if (left)
    while (begin < end && space(u[begin])) ++begin;
  if (right)
    while (end > begin && space(u[end - 1])) --end;
  return text::utf8(std::u32string_view(u).substr(begin, end - begin));
}

// Replaces from left to right, at most count times; a negative count means no limit and 0 leaves
// the text as it was. The search resumes behind each match in s, so inserted text is never
// searched again and replacing "a" by "aa" ends.
std::string replace(const std::string& s, const std::string& from, const std::string& to, std::int64_t count,
                    Budget& budget, int line) {
  // An empty pattern matches at every position without moving at forward, so the loop below would
  // make no progress through s.
  if (from.empty()) return s;
  std::string out;
  std::size_t at = 0;
  for (std::int64_t done = 0; count < 0 || done < count; ++done) {
    const std::size_t found = s.find(from, at);
    if (found == std::string::npos) break;
    out.append(s, at, found - at).append(to);
    // The size is reported inside the loop because a long replacement for a short pattern can make
    // the output far larger than the input.
    budget.text(out.size(), line);
    at = found + from.size();
  }
  budget.text(out.size() + s.size() - at, line);
  return out + s.substr(at);
}

// Splits at a separator text, or at runs of white space when the separator is missing, empty or
// not a text. A negative maxSplit means no limit. With a separator, empty parts stay: "a,,b" at
// "," gives "a", "" and "b".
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
    // The remainder is added even when empty, so a text without the separator gives one part and a
    // trailing separator gives a last empty one.
    parts.emplace_back(s.substr(at));
    return parts;
  }
  // No separator: runs of whitespace separate, and empty parts are dropped.
  std::size_t at = 0;
  while (true) {
    while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
    if (at >= s.size()) break;
    // Once maxSplit parts exist, the rest becomes a single last part. With maxSplit 1, "a b c"
    // gives "a" and then "b c".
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

// Tests a prefix or a suffix. A list of candidates matches if one of them does, as with a tuple in
// Python, and an empty list matches nothing. Candidates that are not texts count as no match
// instead of an error.
bool affix(const std::string& s, const Value& candidates, bool prefix) {
  auto one = [&](const Value& c) {
    if (!c.isString()) return false;
    const std::string& a = c.asString();
    // The size check comes first because s.size() - a.size() is unsigned and would wrap for a
    // candidate longer than s.
    return a.size() <= s.size() &&
           (prefix ? s.compare(0, a.size(), a) == 0 : s.compare(s.size() - a.size(), a.size(), a) == 0);
  };
  if (candidates.isArray()) return std::any_of(candidates.asArray().begin(), candidates.asArray().end(), one);
  return one(candidates);
}

// Values of another type, the undefined one included, quietly give the fallback. The callers pass
// -1 for it, which replace and split read as unlimited.
std::int64_t integerArgument(const Value& v, std::int64_t fallback) {
  return v.isInteger() ? v.asInteger() : fallback;
}

// The value at a dotted attribute path ("function.name").
Value attributePath(const Value& item, const std::string& path) {
  Value current = item;
  std::size_t at = 0;
  // For "function.name" the first round has dot = 8 and looks up "function"; the second starts at
  // 9, finds no further dot, takes dot = 13 and looks up "name". Then at is 14, beyond the size,
  // and the loop ends. A step that is not a dict or lacks the key gives the undefined value, not
  // an error.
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

// A text is measured in code points, not bytes, so "é" as a single code point has length 1
// although it takes two bytes. An undefined value has length 0, while a number, for instance, is
// an error.
std::int64_t lengthOf(const Value& v, int line, Budget& budget) {
  if (v.isString()) {
    budget.charge(v.asString().size() / 16);
    return static_cast<std::int64_t>(text::scalars(v.asString()).size());
  }
  if (v.isArray()) return static_cast<std::int64_t>(v.asArray().size());
  if (v.isObject()) return static_cast<std::int64_t>(v.asObject().entries().size());
  if (v.isUndefined()) return 0;
  fail(line, std::string("a ") + typeName(v) + " has no length");
}

// Turns a dict into a list of [key, value] pairs in the order of its entries. The caller must have
// checked isObject. dictsortFilter relies on the key being element 0 of each pair and a text.
Value dictItems(const Value& v, Budget& budget) {
  budget.items(v.asObject().entries().size(), 0);
  Array items;
  for (const auto& [key, item] : v.asObject().entries()) items.push_back(Array{Value(key), item});
  return items;
}

// select/reject and selectattr/rejectattr: the test named in args[first] with the rest as its arguments.
Value selectBy(const Value& operand, const CallArgs& args, bool byAttribute, bool keep, int line,
               Budget& budget) {
  // The index moves on only if an attribute name is expected. For selectattr('role', 'equalto',
  // 'user') the attribute is argument 0, the test argument 1, and 'user' goes to testArgs; for
  // select the test is argument 0. Only positional arguments are handed on to the test.
  std::size_t next = 0;
  std::string attribute;
  if (byAttribute)
    attribute = textOf(argument(args, next++, "attribute", line, "selectattr"), line, "selectattr");
  const Value* testName = args.get(next++, "test");
  CallArgs testArgs;
  for (std::size_t i = next; i < args.positional.size(); ++i)
    testArgs.positional.push_back(args.positional[i]);
  Array kept;
  for (const Value& item : iterationItems(operand, line, budget)) {
    const Value subject = byAttribute ? attributePath(item, attribute) : item;
    const bool pass = testName ? applyTest(textOf(*testName, line, "select"), subject, testArgs, line, budget)
                               : truthy(subject);
    // The test looks at the attribute, but the whole item is kept. With keep false the same
    // comparison collects the items that fail, which is how reject shares this code.
    if (pass == keep) kept.push_back(item);
  }
  return kept;
}

}  // namespace

// Searches a value and everything nested in its dicts and lists, stopping at the first namespace
// found. Each value visited costs one unit of budget, which bounds the walk through large data.
bool holdsNamespace(const Value& v, Budget& budget) {
  budget.charge(1);
  if (v.isObject()) {
    if (v.asObject().isNamespace()) return true;
    for (const auto& [key, item] : v.asObject().entries())
      if (holdsNamespace(item, budget)) return true;
  } else if (v.isArray()) {
    for (const Value& item : v.asArray())
      if (holdsNamespace(item, budget)) return true;
  }
  return false;
}

// Implements membership: part of a text, an equal element of a list, or a key (not a value) of a
// dict. A text or dict asked about an item that is not a text answers false. Undefined and none
// contain nothing, while other types such as numbers are an error.
bool contains(const Value& container, const Value& item, int line, Budget& budget) {
  if (container.isString()) {
    budget.charge(container.asString().size() / 16);
    return item.isString() && container.asString().find(item.asString()) != std::string::npos;
  }
  if (container.isArray())
    return std::any_of(container.asArray().begin(), container.asArray().end(),
                       [&](const Value& v) { return equal(v, item, budget); });
  if (container.isObject()) {
    budget.charge(container.asObject().entries().size());
    return item.isString() && container.asObject().find(item.asString()) != nullptr;
  }
  if (container.isUndefined() || container.isNone()) return false;
  fail(line, std::string("cannot look inside ") + typeName(container));
}

// Defines what a loop runs over: the elements of a list, the keys of a dict, or the characters of
// a text as one-character texts. Undefined and none give an empty list, so iterating over a
// missing variable does nothing. The result is a separate Array that the caller may reorder, as
// reverseFilter does.
Array iterationItems(const Value& v, int line, Budget& budget) {
  if (v.isArray()) {
    budget.items(v.asArray().size(), line);
    return v.asArray();
  }
  if (v.isObject()) {
    budget.items(v.asObject().entries().size(), line);
    Array keys;
    for (const auto& [key, item] : v.asObject().entries()) keys.emplace_back(key);
    return keys;
  }
  if (v.isString()) {
    const std::u32string scalars = text::scalars(v.asString());
    budget.items(scalars.size(), line);
    Array characters;
    for (char32_t c : scalars) characters.emplace_back(text::utf8(std::u32string(1, c)));
    return characters;
  }
  if (v.isUndefined() || v.isNone()) return {};
  fail(line, std::string("cannot iterate over ") + typeName(v));
}

namespace {

// The number a whole text spells, as Python's int() and float() read it: white space around it and a
// leading "+" allowed, nothing else.
template <class Number>
std::optional<Number> numberInText(std::string_view digits) {
  while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.front()))) digits.remove_prefix(1);
  while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.back()))) digits.remove_suffix(1);
  // from_chars accepts a leading "-" but neither "+" nor white space, so both are removed
  // beforehand.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check demands that the whole text was used: "12px" parses 12 but stops at "p" and
  // therefore counts as no number. A value out of range is reported through error and also gives
  // nullopt.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// |int: the integer of a number or text; the default where a text holds none. Python's int() never
// overflows, ours does: a float beyond 64 bits (or not a number at all) is an error.
Value integerFilter(const Value& operand, const CallArgs& args, int line) {
  // Only an integer is accepted as default; anything else, or no argument, leaves 0. Operands that
  // are neither numbers, booleans nor texts also end up with this fallback.
  const Value fallback =
      optionalArgument(args, 0, "default").isInteger() ? optionalArgument(args, 0, "default") : Value(0);
  if (operand.isInteger()) return operand;
  if (operand.isBool()) return std::int64_t(operand.asBool());
  if (operand.isFloat()) {
    // Cuts toward zero, so 2.7 gives 2 and -2.7 gives -2.
    const double d = std::trunc(operand.asNumber());
    // 2^63 is exact as a double; every double below it in magnitude fits.
    constexpr double kLimit = 9223372036854775808.0;
    // The condition is written as a negated range because every comparison with NaN is false, so
    // NaN fails here too. The lower bound is included and the upper is not, as -2^63 fits in 64
    // bits and 2^63 does not. The cast below would be undefined outside this range.
    if (!(d >= -kLimit && d < kLimit)) fail(line, "the number is too large for an integer");
    return static_cast<std::int64_t>(d);
  }
  if (operand.isString()) {
    if (const auto value = numberInText<std::int64_t>(operand.asString())) return *value;
  }
  return fallback;
}

// Never fails: a text that spells no number and any type not handled here give 0.0.
Value floatFilter(const Value& operand) {
  if (operand.isNumber()) return operand.asNumber();
  if (operand.isBool()) return operand.asBool() ? 1.0 : 0.0;
  if (operand.isString()) {
    if (const auto value = numberInText<double>(operand.asString())) return *value;
  }
  return 0.0;
}

Value absFilter(const Value& operand, int line) {
  if (operand.isInteger()) {
    const std::int64_t i = operand.asInteger();
    // The smallest 64-bit integer has no positive counterpart, and negating it would be signed
    // overflow, which is undefined.
    if (i == std::numeric_limits<std::int64_t>::min()) fail(line, "integer overflow in abs");
    return i < 0 ? -i : i;
  }
  if (operand.isFloat()) return std::fabs(operand.asNumber());
  if (operand.isBool()) return std::int64_t(operand.asBool());
  fail(line, "abs works on numbers");
}

Value tojsonFilter(const Value& operand, const CallArgs& args, Budget& budget, int line) {
  const Value indent = optionalArgument(args, 0, "indent");
  // Position 99 lies far beyond a usual argument list, so sort_keys is in practice taken by name
  // only. mapFilter does the same with attribute.
  const Value sortKeys = optionalArgument(args, 99, "sort_keys");
  std::optional<int> spaces;
  if (indent.isInteger()) {
    // The range is checked on the 64-bit value, before the cast to int could cut it. Without an
    // integer indent, spaces stays empty and toJson is told of no indentation.
    if (indent.asInteger() < 0 || indent.asInteger() > kMaxJsonIndent)
      fail(line, "tojson's indent must lie between 0 and " + std::to_string(kMaxJsonIndent));
    spaces = static_cast<int>(indent.asInteger());
  }
  return toJson(operand, budget, spaces, truthy(sortKeys));
}

// Joins the items as text, or the value at an attribute path of each item if attribute is given.
// The separator goes before every item but the first, so one item has none and an empty list gives
// an empty text. A separator that is not a text is left out.
Value joinFilter(const Value& operand, const CallArgs& args, Budget& budget, int line) {
  const Value separator = optionalArgument(args, 0, "d");
  const Value attribute = optionalArgument(args, 1, "attribute");
  std::string out;
  bool first = true;
  for (const Value& item : iterationItems(operand, line, budget)) {
    if (!first && separator.isString()) out += separator.asString();
    out += toText(attribute.isString() ? attributePath(item, attribute.asString()) : item, budget);
    budget.text(out.size(), line);
    first = false;
  }
  return out;
}

// Has two forms: with a named attribute it takes that path from each item, otherwise argument 0
// names a filter to apply to each item. The remaining positional arguments go to that filter, so
// map('replace', 'a', 'b') calls replace with 'a' and 'b'.
Value mapFilter(Context& context, const Value& operand, const CallArgs& args, int line) {
  // map('map', 'map', ...) calls itself once per argument: each call is a level of nesting.
  Context::Deeper deeper(context, line);
  Array mapped;
  const Value* attribute = args.get(99, "attribute");
  for (const Value& item : iterationItems(operand, line, context.budget)) {
    if (attribute) {
      mapped.push_back(attributePath(item, textOf(*attribute, line, "map")));
    } else {
      CallArgs rest;
      for (std::size_t i = 1; i < args.positional.size(); ++i) rest.positional.push_back(args.positional[i]);
      mapped.push_back(applyFilter(context, textOf(argument(args, 0, "filter", line, "map"), line, "map"),
                                   item, rest, line));
    }
  }
  return mapped;
}

// Keeps the first of equal items and their order: 1, 2, 1 gives 1, 2. Each item is compared with
// all kept so far, which is quadratic in the worst case, so equal is given the budget as well.
Value uniqueFilter(const Value& operand, Budget& budget, int line) {
  Array kept;
  for (const Value& item : iterationItems(operand, line, budget)) {
    if (std::none_of(kept.begin(), kept.end(), [&](const Value& k) { return equal(k, item, budget); }))
      kept.push_back(item);
  }
  return kept;
}

Value caseFilter(const std::string& name, const Value& operand, const CallArgs& args, Budget& budget,
                 int line) {
  const std::string& s = textOf(operand, line, name.c_str());
  budget.text(s.size(), line);
  if (name == "upper") return text::uppercased(s);
  if (name == "lower") return text::lowercased(s);
  if (name == "capitalize") return capitalize(s);
  if (name == "title") return title(s);
  // Reached for trim, the one name registered for this function that is not tested above. A new
  // name added to the table's loop would also be trimmed unless it gets its own branch.
  return strip(s, optionalArgument(args, 0, "chars"), true, true);
}

Value replaceFilter(const Value& operand, const CallArgs& args, Budget& budget, int line) {
  return replace(textOf(operand, line, "replace"),
                 textOf(argument(args, 0, "old", line, "replace"), line, "replace"),
                 textOf(argument(args, 1, "new", line, "replace"), line, "replace"),
                 integerArgument(optionalArgument(args, 2, "count"), -1), budget, line);
}

// Replaces an undefined operand. With a true second argument it replaces any falsy operand as
// well: '' stays '' under default('x') but becomes 'x' under default('x', true). Without a
// fallback the result is the empty text.
Value defaultFilter(const Value& operand, const CallArgs& args) {
  const Value fallback = optionalArgument(args, 0, "default_value");
  const bool boolean = truthy(optionalArgument(args, 1, "boolean"));
  if (operand.isUndefined() || (boolean && !truthy(operand)))
    return fallback.isUndefined() ? Value("") : fallback;
  return operand;
}

// Serves first and last by name. An empty operand gives the undefined value, which the default
// filter can then replace.
Value endFilter(const std::string& name, const Value& operand, Budget& budget, int line) {
  const Array items = iterationItems(operand, line, budget);
  if (items.empty()) return Value();
  return name == "first" ? items.front() : items.back();
}

// A text is reversed by code points, since reversing its bytes would break multi-byte UTF-8. Other
// operands come back as a list; for a dict that is its keys in reverse.
Value reverseFilter(const Value& operand, Budget& budget, int line) {
  if (operand.isString()) {
    budget.text(operand.asString().size(), line);
    std::u32string s = text::scalars(operand.asString());
    std::reverse(s.begin(), s.end());
    return text::utf8(s);
  }
  Array items = iterationItems(operand, line, budget);
  std::reverse(items.begin(), items.end());
  return items;
}

Value dictsortFilter(const Value& operand, Budget& budget, int line) {
  if (!operand.isObject()) fail(line, "dictsort works on a dict");
  Value items = dictItems(operand, budget);
  budget.charge(items.asArray().size() * 20);
  // Orders the pairs by key using std::string's comparison, which goes byte by byte, so capital
  // ASCII letters come before small ones.
  std::stable_sort(items.asArray().begin(), items.asArray().end(), [](const Value& a, const Value& b) {
    return a.asArray()[0].asString() < b.asArray()[0].asString();
  });
  return items;
}

// One filter: the call's context, its name (several names share a function), operand, arguments, line.
using Filter = Value (*)(Context&, const std::string&, const Value&, const CallArgs&, int);

// Built on the first call and shared by later ones. The keys are string_views, so a name added
// here must have static storage, as the literals do. The lambdas must capture nothing, or they
// would not convert to the Filter function pointer; whatever they need comes in through the
// parameters.
const std::unordered_map<std::string_view, Filter>& filters() {
  static const std::unordered_map<std::string_view, Filter> table = [] {
    std::unordered_map<std::string_view, Filter> t;
    t["tojson"] = [](Context& c, const std::string&, const Value& v, const CallArgs& a, int l) -> Value {
      return tojsonFilter(v, a, c.budget, l);
    };
    t["length"] = t["count"] = [](Context& c, const std::string&, const Value& v, const CallArgs&,
                                  int l) -> Value { return lengthOf(v, l, c.budget); };
    t["string"] = [](Context& c, const std::string&, const Value& v, const CallArgs&, int) -> Value {
      return Value(toText(v, c.budget));
    };
    t["safe"] = [](Context&, const std::string&, const Value& v, const CallArgs&, int) -> Value { return v; };
    for (const char* name : {"upper", "lower", "capitalize", "title", "trim"}) {
      t[name] = [](Context& c, const std::string& n, const Value& v, const CallArgs& a, int l) -> Value {
        return caseFilter(n, v, a, c.budget, l);
      };
    }
    t["replace"] = [](Context& c, const std::string&, const Value& v, const CallArgs& a, int l) -> Value {
      return replaceFilter(v, a, c.budget, l);
    };
    t["default"] = t["d"] = [](Context&, const std::string&, const Value& v, const CallArgs& a,
                               int) -> Value { return defaultFilter(v, a); };
    t["first"] = t["last"] = [](Context& c, const std::string& n, const Value& v, const CallArgs&,
                                int l) -> Value { return endFilter(n, v, c.budget, l); };
    t["list"] = [](Context& c, const std::string&, const Value& v, const CallArgs&, int l) -> Value {
      return Value(iterationItems(v, l, c.budget));
    };
    t["reverse"] = [](Context& c, const std::string&, const Value& v, const CallArgs&, int l) -> Value {
      return reverseFilter(v, c.budget, l);
    };
    t["join"] = [](Context& c, const std::string&, const Value& v, const CallArgs& a, int l) -> Value {
      return joinFilter(v, a, c.budget, l);
    };
    t["items"] = [](Context& c, const std::string&, const Value& v, const CallArgs&, int l) -> Value {
      if (!v.isObject()) fail(l, "items works on a dict");
      return dictItems(v, c.budget);
    };
    t["int"] = [](Context&, const std::string&, const Value& v, const CallArgs& a, int l) -> Value {
      return integerFilter(v, a, l);
    };
    t["float"] = [](Context&, const std::string&, const Value& v, const CallArgs&, int) -> Value {
      return floatFilter(v);
    };
    t["abs"] = [](Context&, const std::string&, const Value& v, const CallArgs&, int l) -> Value {
      return absFilter(v, l);
    };
    t["map"] = [](Context& c, const std::string&, const Value& v, const CallArgs& a, int l) -> Value {
      return mapFilter(c, v, a, l);
    };
    t["select"] =
        t["reject"] = [](Context& c, const std::string& n, const Value& v, const CallArgs& a,
                         int l) -> Value { return selectBy(v, a, false, n == "select", l, c.budget); };
    t["selectattr"] =
        t["rejectattr"] = [](Context& c, const std::string& n, const Value& v, const CallArgs& a,
                             int l) -> Value { return selectBy(v, a, true, n == "selectattr", l, c.budget); };
    t["unique"] = [](Context& c, const std::string&, const Value& v, const CallArgs&, int l) -> Value {
      return uniqueFilter(v, c.budget, l);
    };
    t["dictsort"] = [](Context& c, const std::string&, const Value& v, const CallArgs&, int l) -> Value {
      return dictsortFilter(v, c.budget, l);
    };
    return t;
  }();
  return table;
}

}  // namespace

// The name is passed on to the filter as well, because functions such as caseFilter and endFilter
// choose their behaviour by it.
Value applyFilter(Context& context, const std::string& name, const Value& operand, const CallArgs& args,
                  int line) {
  const auto found = filters().find(name);
  if (found == filters().end()) fail(line, "unknown filter '" + name + "'");
  return found->second(context, name, operand, args, line);
}

bool applyTest(const std::string& name, const Value& operand, const CallArgs& args, int line,
               Budget& budget) {
  if (name == "defined") return !operand.isUndefined();
  if (name == "undefined") return operand.isUndefined();
  if (name == "none") return operand.isNone();
  if (name == "string") return operand.isString();
  if (name == "number") return operand.isNumber();
  if (name == "integer") return operand.isInteger();
  if (name == "float") return operand.isFloat();
  if (name == "boolean") return operand.isBool();
  // Only real booleans pass, so the integer 1 is not "true" even though it may be truthy.
  if (name == "true") return operand.isBool() && operand.asBool();
  if (name == "false") return operand.isBool() && !operand.asBool();
  if (name == "mapping") return operand.isObject();
  if (name == "sequence") return operand.isArray() || operand.isString() || operand.isObject();
  if (name == "iterable") return operand.isArray() || operand.isString() || operand.isObject();
  if (name == "callable") return operand.isCallable();
  if (name == "odd" || name == "even") {
    if (!operand.isInteger()) fail(line, name + " works on integers");
    // Comparing the remainder with 0 rather than 1 keeps negative numbers right: -3 % 2 is -1 in
    // C++, which still counts as odd.
    return (operand.asInteger() % 2 != 0) == (name == "odd");
  }
  if (name == "eq" || name == "equalto" || name == "sameas")
    return equal(operand, argument(args, 0, "other", line, name.c_str()), budget);
  if (name == "ne") return !equal(operand, argument(args, 0, "other", line, "ne"), budget);
  // The roles swap here: the operand is the item looked for, and the argument is the container.
  if (name == "in") return contains(argument(args, 0, "seq", line, "in"), operand, line, budget);
  // Paid before the case tests below, which build a converted copy of the whole text.
  if (operand.isString()) budget.charge(operand.asString().size() / 16);
  if (name == "lower")
    return operand.isString() && text::lowercased(operand.asString()) == operand.asString();
  if (name == "upper")
    return operand.isString() && text::uppercased(operand.asString()) == operand.asString();
  fail(line, "unknown test '" + name + "'");
}

std::optional<Value> boundMethod(const Value& object, const std::string& name) {
  if (object.isString()) {
    const std::string s = object.asString();
    // Each method works through the text once (a split makes at most one item per byte of it).
    if (name == "strip" || name == "lstrip" || name == "rstrip") {
      return Value(Function([s, name](Context& context, const CallArgs& args) -> Value {
        context.budget.text(s.size(), 0);
        // The name selects the sides: everything but rstrip trims the left, everything but lstrip
        // the right, so strip trims both.
        return strip(s, optionalArgument(args, 0, "chars"), name != "rstrip", name != "lstrip");
      }));
    }
    if (name == "split")
      return Value(Function([s](Context& context, const CallArgs& args) -> Value {
        context.budget.items(s.size(), 0);
        return split(s, optionalArgument(args, 0, "sep"),
                     integerArgument(optionalArgument(args, 1, "maxsplit"), -1));
      }));
    if (name == "startswith" || name == "endswith")
      return Value(Function([s, name](Context&, const CallArgs& args) -> Value {
        return affix(s, argument(args, 0, "prefix", 0, name.c_str()), name == "startswith");
      }));
    if (name == "upper" || name == "lower")
      return Value(Function([s, name](Context& context, const CallArgs&) -> Value {
        context.budget.text(s.size(), 0);
        return name == "upper" ? text::uppercased(s) : text::lowercased(s);
      }));
    if (name == "title")
      return Value(Function([s](Context& context, const CallArgs&) -> Value {
        context.budget.text(s.size(), 0);
        return title(s);
      }));
    if (name == "capitalize")
      return Value(Function([s](Context& context, const CallArgs&) -> Value {
        context.budget.text(s.size(), 0);
        return capitalize(s);
      }));
    if (name == "replace")
      return Value(Function([s](Context& context, const CallArgs& args) -> Value {
        const Value& from = argument(args, 0, "old", 0, "replace");
        const Value& to = argument(args, 1, "new", 0, "replace");
        if (!from.isString() || !to.isString()) fail(0, "replace needs text");
        return replace(s, from.asString(), to.asString(),
                       integerArgument(optionalArgument(args, 2, "count"), -1), context.budget, 0);
      }));
    return std::nullopt;
  }
  if (object.isObject()) {
    if (name == "items")
      return Value(Function([object](Context& context, const CallArgs&) -> Value {
        return dictItems(object, context.budget);
      }));
    if (name == "keys" || name == "values")
      return Value(Function([object, name](Context& context, const CallArgs&) -> Value {
        context.budget.items(object.asObject().entries().size(), 0);
        Array out;
        for (const auto& [key, item] : object.asObject().entries())
          out.push_back(name == "keys" ? Value(key) : item);
        return out;
      }));
    if (name == "get")
      return Value(Function([object](Context& context, const CallArgs& args) -> Value {
        context.budget.charge(object.asObject().entries().size());
        const Value& key = argument(args, 0, "key", 0, "get");
        if (key.isString())
          if (const Value* found = object.asObject().find(key.asString())) return *found;
        const Value* fallback = args.get(1, "default");
        // Without a default the result is Value(nullptr), as Python's dict.get gives None, and not
        // the undefined Value() used for missing data elsewhere.
        return fallback ? *fallback : Value(nullptr);
      }));
  }
  return std::nullopt;
}

// Registers the global functions in the context, so it has to run before a template that uses them
// is rendered.
void addGlobals(Context& context) {
  context.set("raise_exception", Value(Function([](Context& caller, const CallArgs& args) -> Value {
                const Value* message = args.get(0, "message");
                throw TemplateError("The chat template refused the conversation: " +
                                    (message ? toText(*message, caller.budget) : std::string()));
              })));
  context.set("namespace", Value(Function([](Context& caller, const CallArgs& args) -> Value {
                Value space = Value::makeNamespace();
                // Only named arguments become attributes. Each value is searched for a nested
                // namespace before it is stored, at any depth of its lists and dicts.
                for (const auto& [key, v] : args.named) {
                  if (holdsNamespace(v, caller.budget)) fail(0, "a namespace cannot hold another namespace");
                  space.asObject().set(key, v);
                }
                return space;
              })));
  context.set(
      "range", Value(Function([](Context& caller, const CallArgs& args) -> Value {
        std::int64_t start = 0, stop = 0, step = 1;
        auto integer = [](const Value& v) {
          if (!v.isInteger()) fail(0, "range needs integers");
          return v.asInteger();
        };
        // One argument is the stop, two are start and stop, and a third is the step, as in Python.
        // With no positional argument, start and stop are both 0 and the list is empty.
        if (args.positional.size() == 1)
          stop = integer(args.positional[0]);
        else if (args.positional.size() >= 2) {
          start = integer(args.positional[0]);
          stop = integer(args.positional[1]);
          if (args.positional.size() >= 3) step = integer(args.positional[2]);
        }
        if (step == 0) fail(0, "range step cannot be zero");
        // Counted in unsigned 64-bit arithmetic, where the distance between any two bounds fits.
        const bool up = step > 0;
        std::uint64_t count = 0;
        if (up ? start < stop : start > stop) {
          const std::uint64_t span =
              up ? std::uint64_t(stop) - std::uint64_t(start) : std::uint64_t(start) - std::uint64_t(stop);
          // Subtracting from zero in unsigned arithmetic gives the size of a negative step even
          // for the smallest 64-bit integer, where plain negation would overflow.
          const std::uint64_t by = up ? std::uint64_t(step) : std::uint64_t(0) - std::uint64_t(step);
          // Rounds up the division without overflow. For range(0, 10, 3) the span is 10, and (10 -
          // 1) / 3 + 1 = 4 items: 0, 3, 6, 9. The branch above ensures a span of at least 1, so
          // span - 1 cannot wrap.
          count = (span - 1) / by + 1;
        }
        // Checked on the 64-bit count, before the cast to size_t and before reserve asks for
        // memory.
        if (count > kMaxListItems)
          fail(0, "range is too long (more than " + std::to_string(kMaxListItems) + " items)");
        caller.budget.items(static_cast<std::size_t>(count), 0);
        Array values;
        values.reserve(static_cast<std::size_t>(count));
        // A negative step becomes a large unsigned number, and the wrapping sum still lands on the
        // right value: range(5, 0, -2) gives 5, 3, 1. Computing from i also avoids stepping a
        // signed counter past the last item, where it could overflow.
        for (std::uint64_t i = 0; i < count; ++i)
          values.emplace_back(static_cast<std::int64_t>(std::uint64_t(start) + i * std::uint64_t(step)));
        return values;
      })));
}

}  // namespace tavimond::vlm::jinja
