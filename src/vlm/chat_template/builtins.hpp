#pragma once

// The filters, tests, methods and global functions that chat templates use.

#include <optional>
#include <string>

#include "vlm/chat_template/context.hpp"
#include "vlm/chat_template/value.hpp"

namespace tavimond::vlm::jinja {

// Throws TemplateError for an unknown filter or unfit arguments.
Value applyFilter(Context& context, const std::string& name, const Value& operand, const CallArgs& args,
                  int line);
bool applyTest(const std::string& name, const Value& operand, const CallArgs& args, int line, Budget& budget);
// A method of a text or dict ("strip", "items", ...) bound to its object; none if there is no such method.
std::optional<Value> boundMethod(const Value& object, const std::string& name);
// Globals every rendering starts with: raise_exception, namespace, range.
void addGlobals(Context& context);

// Python's "in": substring, list item or dict key.
bool contains(const Value& container, const Value& item, int line, Budget& budget);
// Whether `v` is or holds a namespace. A namespace is the one dict that changes after it is made: one
// inside another (or inside itself) would let a change nest values without bound, or make a cycle
// that neither printing nor freeing ever finishes.
bool holdsNamespace(const Value& v, Budget& budget);
// Items to iterate: a list's items, a dict's keys, a text's characters.
Array iterationItems(const Value& v, int line, Budget& budget);

}  // namespace tavimond::vlm::jinja
