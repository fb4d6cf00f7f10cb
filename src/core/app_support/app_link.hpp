#pragma once

// The program's own links, tavimond://add?path=/one.jpg&path=/two.jpg, with which other programs hand
// photo files over. A path's percent-encoded bytes are its bytes, UTF-8 or not.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tavimond {

struct AppLink {
  enum class Kind { add };

  Kind kind = Kind::add;
  // add: the absolute file paths named by the link, in its order, repeats kept.
  std::vector<std::filesystem::path> files;

  // An add link, or nothing when the text is not one or names no absolute path.
  static std::optional<AppLink> parse(std::string_view url);

  friend bool operator==(const AppLink&, const AppLink&) = default;
};

}  // namespace tavimond
