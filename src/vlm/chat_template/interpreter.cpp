// What each template node does when a template renders.

#include <cmath>
#include <limits>

#include "vlm/chat_template/ast.hpp"
#include "vlm/chat_template/builtins.hpp"
#include "vlm/chat_template/context.hpp"

namespace tavimond::vlm::jinja {
namespace {

// Macro calls that may be open at once, counted in Context::depth; the 65th nested call fails.
constexpr int kMaxMacroDepth = 64;

// A value read out of a variable or a container is copied; a long text costs its length.
Value copied(Context& context, const Value& v) {
  // 1000 bytes cost 62 steps and fewer than 16 cost none. Without this charge, a loop that reads a
  // long text over and over would look almost free.
  context.budget.charge(v.textBytes() / 16);
  return v;
}

// Positional arguments are evaluated first, then the named ones, each group in its stored order.
CallArgs evaluate(Context& context, const Arguments& arguments) {
  CallArgs args;
  for (const auto& e : arguments.positional) args.positional.push_back(e->eval(context));
  for (const auto& [name, e] : arguments.named) args.named.emplace_back(name, e->eval(context));
  return args;
}

// Python index rules: negative counts from the end; none when out of range.
std::optional<std::size_t> resolveIndex(std::int64_t index, std::size_t size) {
  // With size 5, -1 becomes 4, while -6 becomes -1 and is refused by the next check.
  if (index < 0) index += static_cast<std::int64_t>(size);
  if (index < 0 || static_cast<std::size_t>(index) >= size) return std::nullopt;
  return static_cast<std::size_t>(index);
}

// Bools count as 0 or 1, as in Python. `what` opens the error message, so it should read as the
// start of a sentence.
std::int64_t integerOf(const Value& v, int line, const char* what) {
  if (v.isInteger()) return v.asInteger();
  if (v.isBool()) return v.asBool() ? 1 : 0;
  fail(line, std::string(what) + " must be an integer, not " + typeName(v));
}

// The positions a Python slice selects.
std::vector<std::size_t> slicePositions(std::size_t size, const Value& start, const Value& stop,
                                        const Value& step, int line, Budget& budget) {
  const std::int64_t n = static_cast<std::int64_t>(size);
  const std::int64_t by = step.isUndefined() || step.isNone() ? 1 : integerOf(step, line, "a slice step");
  if (by == 0) fail(line, "a slice step cannot be zero");
  // Turns one bound into a loop limit. With size 5, -2 becomes 3, and 99 becomes 5 going forward
  // or 4 going backward. The range starts at -1 for negative steps because the stop is exclusive
  // and position 0 must still be reachable.
  auto clamp = [&](const Value& v, std::int64_t fallback) {
    if (v.isUndefined() || v.isNone()) return fallback;
    std::int64_t i = integerOf(v, line, "a slice bound");
    if (i < 0) i += n;
    if (by > 0) return std::clamp<std::int64_t>(i, 0, n);
    return std::clamp<std::int64_t>(i, -1, n - 1);
  };
  const std::int64_t from = clamp(start, by > 0 ? 0 : n - 1);
  // With size 5 and step -1, missing bounds give from 4 and to -1, which selects 4, 3, 2, 1, 0. A
  // written stop of -1 is different: it counts from the end, becomes 4 and selects nothing.
  const std::int64_t to = clamp(stop, by > 0 ? n : -1);
  std::vector<std::size_t> positions;
  // Bounds are clamped to [-1, n], so a step past the end ends the loop without overflowing.
  for (std::int64_t i = from; by > 0 ? i < to : i > to;) {
    positions.push_back(static_cast<std::size_t>(i));
    // A step near INT64_MAX can overflow the addition itself, for instance from i = 1. No later
    // position could be in range then, so the loop ends.
    if (__builtin_add_overflow(i, by, &i)) break;
  }
  // Charging after the loop is enough, since there are never more positions than the container has
  // items.
  budget.items(positions.size(), line);
  return positions;
}

// x ** y for y >= 0 by repeated squaring; throws on overflow.
std::int64_t power(std::int64_t x, std::int64_t y, int line) {
  // Each round handles one bit of y. For 3 ** 5, result becomes 3 and x 9, then x becomes 81, then
  // result becomes 243. y = 0 gives 1.
  std::int64_t result = 1;
  while (y > 0) {
    if ((y & 1) != 0 && __builtin_mul_overflow(result, x, &result)) fail(line, "integer overflow in '**'");
    y >>= 1;
    // Squaring stops after the last bit. Otherwise 2 ** 32 would fail: x is 2^32 when the result
    // is complete, and one more squaring would overflow though nobody needs it.
    if (y > 0 && __builtin_mul_overflow(x, x, &x)) fail(line, "integer overflow in '**'");
  }
  return result;
}

Value repeated(const std::string& text, std::int64_t times, Budget& budget, int line) {
  // Zero or negative counts give an empty text, as in Python. An empty text must return here too:
  // its total of 0 would pass the limit while the loop still ran `times` rounds.
  if (times <= 0 || text.empty()) return std::string();
  std::uint64_t total = 0;
  // The size is checked before anything is allocated. The casts keep their values because `times`
  // is positive by now.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(text.size()), static_cast<std::uint64_t>(times),
                             &total) ||
      total > kMaxTextBytes)
    limitReached(
        line, "the repeated text would be too long (more than " + std::to_string(kMaxTextBytes) + " bytes)");
  budget.text(total, line);
  std::string out;
  out.reserve(total);
  for (std::int64_t i = 0; i < times; ++i) out += text;
  return out;
}

// Text and list cases come first; what they don't take falls through to the numeric check, so 'a'
// + 1 fails there with both type names. Bools then count as 0 and 1. Integer results are exact or
// an error, and one float operand moves the calculation to doubles.
Value arithmetic(const std::string& op, const Value& a, const Value& b, int line, Budget& budget) {
  if (op == "+") {
    if (a.isString() && b.isString()) {
      budget.text(a.asString().size() + b.asString().size(), line);
      return a.asString() + b.asString();
    }
    if (a.isArray() && b.isArray()) {
      budget.items(a.asArray().size() + b.asArray().size(), line);
      Array joined = a.asArray();
      joined.insert(joined.end(), b.asArray().begin(), b.asArray().end());
      return joined;
    }
  }
  if (op == "*" && a.isString() && b.isInteger()) return repeated(a.asString(), b.asInteger(), budget, line);
  auto numeric = [](const Value& v) { return v.isNumber() || v.isBool(); };
  if (!numeric(a) || !numeric(b))
    fail(line, std::string("cannot apply '") + op + "' to " + typeName(a) + " and " + typeName(b));
  auto asInt = [](const Value& v) { return v.isBool() ? std::int64_t(v.asBool()) : v.asInteger(); };
  auto asNum = [](const Value& v) { return v.isBool() ? double(v.asBool()) : v.asNumber(); };
  const bool integers = !a.isFloat() && !b.isFloat();
  // Handled before the integer branch because division gives a float even for two integers: 4 / 2
  // is 2.0.
  if (op == "/") {
    if (asNum(b) == 0) fail(line, "division by zero");
    return asNum(a) / asNum(b);
  }
  if (integers) {
    const std::int64_t x = asInt(a), y = asInt(b);
    std::int64_t result = 0;
    // Python integers do not overflow; ours must say so rather than wrap.
    auto checked = [&](bool overflowed) -> Value {
      if (overflowed) fail(line, "integer overflow in '" + op + "'");
      return result;
    };
    if (op == "+") return checked(__builtin_add_overflow(x, y, &result));
    if (op == "-") return checked(__builtin_sub_overflow(x, y, &result));
    if (op == "*") return checked(__builtin_mul_overflow(x, y, &result));
    if (op == "//" || op == "%") {
      if (y == 0) fail(line, "division by zero");
      // This quotient does not fit in 64 bits, and C++ leaves both / and % undefined for it.
      if (x == INT64_MIN && y == -1) fail(line, "integer overflow in '" + op + "'");
      std::int64_t q = x / y, r = x % y;
      // C++ rounds toward zero, Python toward minus infinity. For -7 and 2, C++ gives q = -3 and r
      // = -1; the signs of r and y differ, so they become -4 and 1, and -4 * 2 + 1 is again -7.
      if (r != 0 && ((r < 0) != (y < 0))) {
        --q;
        r += y;
      }
      return op == "//" ? q : r;
    }
    if (op == "**") {
      // A negative exponent leaves the integers: 2 ** -1 is 0.5. power would skip its loop and
      // return 1.
      if (y < 0) return std::pow(double(x), double(y));
      return power(x, y, line);
    }
  }
  const double x = asNum(a), y = asNum(b);
  if (op == "+") return x + y;
  if (op == "-") return x - y;
  if (op == "*") return x * y;
  if (op == "//" || op == "%") {
    if (y == 0) fail(line, "division by zero");
    // Flooring gives the remainder the divisor's sign, as in the integer branch: for -7.5 and 2, q
    // is -4 and the remainder 0.5.
    const double q = std::floor(x / y);
    return op == "//" ? q : x - q * y;
  }
  if (op == "**") return std::pow(x, y);
  fail(line, "unknown operator " + op);
}

// The one ordering from which Binary::eval derives all four comparison operators. Numbers and
// bools mix, so true < 2 holds; texts compare byte by byte; any other pair fails. The charge
// follows the shorter text because the comparison cannot go beyond it.
bool less(const Value& a, const Value& b, int line, Budget& budget) {
  if ((a.isNumber() || a.isBool()) && (b.isNumber() || b.isBool())) {
    auto n = [](const Value& v) { return v.isBool() ? double(v.asBool()) : v.asNumber(); };
    return n(a) < n(b);
  }
  if (a.isString() && b.isString()) {
    budget.charge(std::min(a.asString().size(), b.asString().size()) / 16);
    return a.asString() < b.asString();
  }
  fail(line, std::string("cannot order ") + typeName(a) + " and " + typeName(b));
}

// Binds loop or set targets in the innermost scope. A single target takes the whole value, even a
// list; several targets need a list of exactly that many items, as when "k, v" takes ["a", 1]. The
// size is checked before the first set, so a failed unpacking binds nothing.
void assign(Context& context, const std::vector<std::string>& targets, const Value& value, int line) {
  if (targets.size() == 1) {
    context.set(targets[0], value);
    return;
  }
  if (!value.isArray() || value.asArray().size() != targets.size())
    fail(line, "cannot unpack " + std::string(typeName(value)) + " into " + std::to_string(targets.size()) +
                   " names");
  for (std::size_t i = 0; i < targets.size(); ++i) context.set(targets[i], value.asArray()[i]);
}

}  // namespace

void renderBody(const Body& body, Context& context, std::string& out) {
  // Must come before Deeper, which takes its line from the first statement.
  if (body.empty()) return;
  Context::Deeper deeper(context, body.front()->line);
  for (const auto& statement : body) {
    // Only this statement's growth is charged. Text from a nested body counts again in each
    // enclosing body that writes to the same `out`: 160 bytes cost 10 steps per level.
    const std::size_t before = out.size();
    statement->render(context, out);
    if (out.size() > kMaxTextBytes)
      limitReached(statement->line, "the rendered text would be too long (more than " +
                                        std::to_string(kMaxTextBytes) + " bytes)");
    context.budget.charge((out.size() - before) / 16);
    // A break inside an if ends the if's body here, then the loop's body in the same way, until
    // ForStmt::render reads the signal.
    if (context.signal != Context::LoopSignal::none) return;
  }
}

Value Literal::eval(Context& context) const { return copied(context, value); }

// An unknown name gives undefined rather than an error, which lets templates test for optional
// variables.
Value Name::eval(Context& context) const { return copied(context, context.lookup(name)); }

Value ListExpr::eval(Context& context) const {
  Context::Deeper deeper(context, line);
  Array values;
  for (const auto& item : items) values.push_back(item->eval(context));
  return values;
}

Value DictExpr::eval(Context& context) const {
  Context::Deeper deeper(context, line);
  Value dict = Value::object();
  for (const auto& [key, item] : items) {
    // The key is evaluated and checked before its value, so a bad key fails without evaluating
    // that value.
    const Value k = key->eval(context);
    if (!k.isString()) fail(line, "dict keys must be text");
    dict.asObject().set(k.asString(), item->eval(context));
  }
  return dict;
}

// Entries win over methods: a dict with a key "items" hides the method of that name. If neither
// exists the result is undefined, not an error.
Value Attribute::eval(Context& context) const {
  Context::Deeper deeper(context, line);
  const Value target = object->eval(context);
  if (target.isObject()) {
    context.budget.charge(target.asObject().entries().size());
    if (const Value* found = target.asObject().find(name)) return copied(context, *found);
  }
  if (auto method = boundMethod(target, name)) return *method;
  return Value();
}

Value Subscript::eval(Context& context) const {
  Context::Deeper deeper(context, line);
  const Value target = object->eval(context);
  if (slice) {
    // Bounds left out become undefined, which slicePositions replaces with defaults that depend on
    // the step's sign.
    const Value a = start ? start->eval(context) : Value();
    const Value b = stop ? stop->eval(context) : Value();
    const Value c = step ? step->eval(context) : Value();
    if (target.isArray()) {
      Array picked;
      for (std::size_t i : slicePositions(target.asArray().size(), a, b, c, line, context.budget))
        picked.push_back(target.asArray()[i]);
      return picked;
    }
    if (target.isString()) {
      // The text is split first so that positions count characters, not bytes; a multi-byte
      // character is never cut in half.
      const Array characters = iterationItems(target, line, context.budget);
      std::string picked;
      for (std::size_t i : slicePositions(characters.size(), a, b, c, line, context.budget))
        picked += characters[i].asString();
      return picked;
    }
    fail(line, std::string("cannot slice ") + typeName(target));
  }
  const Value key = index->eval(context);
  // A dict answers here in every case, so d["items"] without such a key is undefined, whereas
  // d.items would find the method.
  if (target.isObject()) {
    context.budget.charge(target.asObject().entries().size());
    if (key.isString())
      if (const Value* found = target.asObject().find(key.asString())) return copied(context, *found);
    return Value();
  }
  // Bools work as positions 0 and 1, as in Python. A position out of range gives undefined.
  if (target.isArray() && (key.isInteger() || key.isBool())) {
    auto i = resolveIndex(integerOf(key, line, "an index"), target.asArray().size());
    return i ? copied(context, target.asArray()[*i]) : Value();
  }
  if (target.isString() && key.isInteger()) {
    const Array characters = iterationItems(target, line, context.budget);
    auto i = resolveIndex(key.asInteger(), characters.size());
    return i ? characters[*i] : Value();
  }
  if (key.isString())
    if (auto method = boundMethod(target, key.asString())) return *method;
  return Value();
}

// The callee is evaluated and checked before the arguments, so calling a non-function fails
// without running them. `deeper` lives until the function returns, so a macro's whole body counts
// as nested inside this call.
Value Call::eval(Context& context) const {
  Context::Deeper deeper(context, line);
  const Value function = callee->eval(context);
  if (!function.isCallable()) fail(line, "the called value is not a function");
  return function.asFunction()(context, evaluate(context, arguments));
}

Value FilterExpr::eval(Context& context) const {
  Context::Deeper deeper(context, line);
  return applyFilter(context, name, operand->eval(context), evaluate(context, arguments), line);
}

// The operand may be undefined: a missing name arrives here as a value, so a test can ask about
// it.
Value TestExpr::eval(Context& context) const {
  Context::Deeper deeper(context, line);
  const bool result =
      applyTest(name, operand->eval(context), evaluate(context, arguments), line, context.budget);
  return negated ? !result : result;
}

Value Unary::eval(Context& context) const {
  Context::Deeper deeper(context, line);
  const Value v = operand->eval(context);
  // `not` accepts any value through truthy; the signs below need a number.
  if (op == "not") return !truthy(v);
  if (v.isInteger()) {
    // The positive counterpart of INT64_MIN does not fit in 64 bits.
    if (op == "-" && v.asInteger() == INT64_MIN) fail(line, "integer overflow in '-'");
    return op == "-" ? -v.asInteger() : v.asInteger();
  }
  if (v.isFloat()) return op == "-" ? -v.asNumber() : v.asNumber();
  fail(line, "cannot negate " + std::string(typeName(v)));
}

Value Binary::eval(Context& context) const {
  Context::Deeper deeper(context, line);
  // `and` and `or` return an operand, not a bool: '' or 'x' gives 'x'. The right side is evaluated
  // only when the left does not decide, so it may rely on what the left has checked.
  if (op == "and") {
    Value a = left->eval(context);
    return truthy(a) ? right->eval(context) : a;
  }
  if (op == "or") {
    Value a = left->eval(context);
    return truthy(a) ? a : right->eval(context);
  }
  const Value a = left->eval(context);
  const Value b = right->eval(context);
  Budget& budget = context.budget;
  if (op == "==") return equal(a, b, budget);
  if (op == "!=") return !equal(a, b, budget);
  if (op == "<") return less(a, b, line, budget);
  if (op == ">") return less(b, a, line, budget);
  // a <= b is computed as "not b < a", so less needs only one direction.
  if (op == "<=") return !less(b, a, line, budget);
  if (op == ">=") return !less(a, b, line, budget);
  // The operands swap places: the container stands on the right in the template but comes first in
  // contains.
  if (op == "in") return contains(b, a, line, budget);
  if (op == "not in") return !contains(b, a, line, budget);
  // Both sides become text first, so 1 ~ 'a' gives "1a". The joined length is checked before the
  // texts are put together.
  if (op == "~") {
    std::string joined = toText(a, budget);
    const std::string tail = toText(b, budget);
    budget.text(joined.size() + tail.size(), line);
    return joined + tail;
  }
  return arithmetic(op, a, b, line, budget);
}

// Only the chosen branch is evaluated. A false condition without an else gives undefined.
Value Conditional::eval(Context& context) const {
  Context::Deeper deeper(context, line);
  if (truthy(condition->eval(context))) return then->eval(context);
  return otherwise ? otherwise->eval(context) : Value();
}

// No length check here: renderBody makes it after each statement.
void TextStmt::render(Context&, std::string& out) const { out += text; }

void OutputStmt::render(Context& context, std::string& out) const {
  out += toText(expr->eval(context), context.budget);
}

// The first true condition wins and later ones are not evaluated. `otherwise` may be empty, which
// renderBody accepts.
void IfStmt::render(Context& context, std::string& out) const {
  for (const auto& [condition, body] : branches) {
    if (truthy(condition->eval(context))) {
      renderBody(body, context, out);
      return;
    }
  }
  renderBody(otherwise, context, out);
}

void ForStmt::render(Context& context, std::string& out) const {
  // The list of items is fixed before the first round, so reassigning the source variable in the
  // body does not change the iteration.
  const Value source = iterable->eval(context);
  Array items = iterationItems(source, line, context.budget);
  // Filtering comes before the rounds so that the loop fields count only kept items: with 2 of 5
  // kept, loop.length is 2. The scope drops the targets after each test, and `loop` in the
  // condition still means an enclosing loop's.
  if (filter) {
    Array kept;
    for (const Value& item : items) {
      Context::Scope scope(context);
      assign(context, targets, item, line);
      if (truthy(filter->eval(context))) kept.push_back(item);
    }
    items = std::move(kept);
  }
  // Reached for an empty source and also when the filter kept nothing. A break in this body is
  // meant for an enclosing loop, so the signal is left alone.
  if (items.empty()) {
    renderBody(otherwise, context, out);
    return;
  }
  const auto length = static_cast<std::int64_t>(items.size());
  for (std::int64_t i = 0; i < length; ++i) {
    // A new scope per round means that a variable set in the body is gone in the next one; a
    // namespace attribute carries values across rounds.
    Context::Scope scope(context);
    Value loop = Value::object();
    Object& fields = loop.asObject();
    fields.set("index", i + 1);
    fields.set("index0", i);
    // In the first of three rounds, revindex is 3 and revindex0 is 2; in the last they are 1 and
    // 0.
    fields.set("revindex", length - i);
    fields.set("revindex0", length - i - 1);
    fields.set("first", i == 0);
    fields.set("last", i == length - 1);
    fields.set("length", length);
    fields.set("previtem", i > 0 ? items[static_cast<std::size_t>(i - 1)] : Value());
    fields.set("nextitem", i + 1 < length ? items[static_cast<std::size_t>(i + 1)] : Value());
    context.set("loop", loop);
    // Comes after `loop` is set, so a target with that name replaces it.
    assign(context, targets, items[static_cast<std::size_t>(i)], line);
    renderBody(body, context, out);
    // The signal is cleared as soon as it is read, so it ends or skips a round of this loop only.
    // A continue needs nothing more, since renderBody has already left the rest of the body.
    const auto signal = context.signal;
    context.signal = Context::LoopSignal::none;
    if (signal == Context::LoopSignal::breakLoop) break;
  }
}

void SetStmt::render(Context& context, std::string& out) const {
  (void)out;
  Value v;
  if (value) {
    v = value->eval(context);
  } else {
    // The block form renders into a text of its own, so nothing reaches the output, yet renderBody
    // still applies the length limit and charges for it.
    std::string captured;
    renderBody(body, context, captured);
    v = captured;
  }
  if (attribute) {
    // lookup searches every scope, so a loop body can change a namespace made outside it; a plain
    // set writes only to the innermost scope.
    const Value target = context.lookup(targets[0]);
    if (!target.isObject() || !target.asObject().isNamespace())
      fail(line, "cannot set an attribute of " + std::string(typeName(target)) + "; only of a namespace");
    // Checked before the change, so a refused value leaves the namespace as it was.
    if (holdsNamespace(v, context.budget)) fail(line, "a namespace cannot hold itself or another namespace");
    target.asObject().set(*attribute, std::move(v));
    return;
  }
  assign(context, targets, v, line);
}

// Only defines the macro; the body runs when it is called. The function keeps a pointer to this
// node, so the tree must outlive the context that holds the function. Names in the body are looked
// up through the scopes open at the call, which is also how a macro finds itself for recursion.
void MacroStmt::render(Context& context, std::string&) const {
  const MacroStmt* macro = this;
  context.set(
      name, Value(Function([macro](Context& callContext, const CallArgs& args) -> Value {
        if (callContext.depth >= kMaxMacroDepth) fail(macro->line, "macros call each other too deeply");
        ++callContext.depth;
        std::string out;
        {
          Context::Scope scope(callContext);
          for (std::size_t i = 0; i < macro->parameters.size(); ++i) {
            const auto& [parameter, fallback] = macro->parameters[i];
            // An argument counts whether given by position or by name. Defaults are evaluated anew
            // at each call and after the earlier parameters are set, so b=a can use the a of the
            // same call. A parameter with neither becomes undefined.
            const Value* given = args.get(i, parameter);
            callContext.set(parameter, given ? *given : fallback ? fallback->eval(callContext) : Value());
          }
          renderBody(macro->body, callContext, out);
          // A break or continue outside any loop in the macro must not reach the loop that called
          // it.
          callContext.signal = Context::LoopSignal::none;
        }
        --callContext.depth;
        // The text is returned as a value, so the caller decides whether to print, store or filter
        // it.
        return out;
      })));
}

void LoopControl::render(Context& context, std::string&) const {
  // Only records the wish: renderBody stops at it and ForStmt::render acts on it and clears it.
  context.signal = isBreak ? Context::LoopSignal::breakLoop : Context::LoopSignal::continueLoop;
}

}  // namespace tavimond::vlm::jinja
