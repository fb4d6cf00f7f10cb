#pragma once

// Reading facts out of a Lua manifest (Info.lua) without running it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond::LightroomPlugin::internal {

// The manifest's code: line ends without their carriage return, Lua block comments (--[[ ... ]],
// --[==[ ... ]==]) taken out, and every line that begins, after spaces and tabs, with "--" dropped.
// Strings are read as Lua reads them, so "--" inside a string starts no comment. A comment that
// follows code on its line stays.
std::string code(std::string_view text);

// The text of each capture group, from the first on, that took part in the first match of `pattern`
// (ICU syntax, no options) in `text`; nothing when the pattern does not compile or does not match.
std::optional<std::vector<std::string>> firstMatch(std::string_view pattern, std::string_view text);

}  // namespace tavimond::LightroomPlugin::internal
