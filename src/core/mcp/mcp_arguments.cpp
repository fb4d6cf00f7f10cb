// The argument readers the tools share. A key whose value is null counts as missing everywhere.

#include "core/keywords/keywords.hpp"
#include "core/mcp/mcp_server.hpp"
#include "core/text/text.hpp"

namespace tavimond {
namespace {

// Arguments that are not an object read as having no keys. The pointer aims into `arguments`, so
// the readers copy the value out before they return.
const json::Value* lookUp(const json::Value& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  const auto it = arguments.find(std::string(key));
  if (it == arguments.end() || it->is_null()) return nullptr;
  return &*it;
}

// An empty array passes, which is why stringList tests for emptiness on its own.
bool allStrings(const json::Value& array) {
  for (const json::Value& item : array) {
    if (!item.is_string()) return false;
  }
  return true;
}

// Call this after allStrings has passed: get<std::string>() throws the JSON library's own type
// error on another kind of item, not BadParams.
std::vector<std::string> strings(const json::Value& array) {
  std::vector<std::string> out;
  out.reserve(array.size());
  for (const json::Value& item : array) out.push_back(item.get<std::string>());
  return out;
}

[[noreturn]] void refuse(std::string_view key, std::string_view text) {
  throw MCPServer::BadParams(std::string(key) + std::string(text));
}

}  // namespace

// The order of the checks picks the message. With "paths", a missing key gives "paths is
// required.", a number gives "paths must be an array of strings." and [] gives "paths must name at
// least one item."
std::vector<std::string> MCPServer::stringList(const json::Value& arguments, std::string_view key) {
  const json::Value* value = lookUp(arguments, key);
  if (value == nullptr) refuse(key, " is required.");
  if (!value->is_array() || !allStrings(*value)) refuse(key, " must be an array of strings.");
  if (value->empty()) refuse(key, " must name at least one item.");
  return strings(*value);
}

// No value means the key was left out, while [] gives an empty list, so a caller can tell the two
// apart. A single string goes through Keywords::split; array items are taken as they are, commas
// included.
std::optional<std::vector<std::string>> MCPServer::keywordInput(const json::Value& arguments,
                                                                std::string_view key) {
  const json::Value* value = lookUp(arguments, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return Keywords::split(value->get_ref<const std::string&>());
  if (value->is_array() && allStrings(*value)) return strings(*value);
  refuse(key, " must be an array of strings or one string with commas between keywords.");
}

std::optional<std::string> MCPServer::optionalString(const json::Value& arguments, std::string_view key) {
  const json::Value* value = lookUp(arguments, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) refuse(key, " must be a string.");
  return value->get<std::string>();
}

// An empty string counts as present and is returned; a missing or null key is what gets refused.
std::string MCPServer::requiredString(const json::Value& arguments, std::string_view key) {
  std::optional<std::string> value = optionalString(arguments, key);
  if (!value) refuse(key, " is required.");
  return *std::move(value);
}

// The input alone is lowercased, so `allowed` must already be in lower case. "Small" against
// {"standard", "small"} returns "small"; "big" throws "model must be one of standard, small." when
// the key is "model".
std::optional<std::string> MCPServer::oneOf(const json::Value& arguments, std::string_view key,
                                            const std::vector<std::string>& allowed) {
  std::optional<std::string> value = optionalString(arguments, key);
  if (!value) return std::nullopt;
  const std::string word = text::lowercased(*value);
  for (const std::string& candidate : allowed) {
    if (candidate == word) return word;
  }
  std::string list;
  for (const std::string& candidate : allowed) list += (list.empty() ? "" : ", ") + candidate;
  refuse(key, " must be one of " + list + ".");
}

// All or nothing: one unusable path refuses the whole call. It throws Refused, not BadParams,
// because the arguments had the right shape and the files were the problem.
std::vector<MCPPhoto> MCPServer::photos(const std::vector<std::string>& paths) {
  auto checked = MCPPaths::photos(paths, maxPaths);
  if (auto* error = std::get_if<MCPPathError>(&checked)) throw Refused(error->message);
  return std::get<std::vector<MCPPhoto>>(std::move(checked));
}

}  // namespace tavimond
