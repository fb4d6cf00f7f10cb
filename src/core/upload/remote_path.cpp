/*
 * Cuts a path at its slashes, so "/a//b/" gives "a" and "b".
 */
#include "core/upload/remote_path.hpp"

#include <algorithm>

namespace tavimond {

std::vector<std::string> remotePathParts(std::string_view folder) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= folder.size()) {
    // Without a further slash this is the size, which keeps the last part and ends the loop.
    const std::size_t slash = std::min(folder.find('/', start), folder.size());
    if (slash > start) parts.emplace_back(folder.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

}  // namespace tavimond
