#pragma once

// Remote folder paths are "/"-separated and relative to the folder the login starts in; empty parts
// (leading, trailing or doubled slashes) are ignored.

#include <string>
#include <string_view>
#include <vector>

namespace tavimond {

std::vector<std::string> remotePathParts(std::string_view folder);

}  // namespace tavimond
