#pragma once

// Turns the paths an assistant sends into checked file locations, or into one sentence that lists
// every path that cannot be used. Nothing here changes the disk. Paths are absolute or start with
// "~/"; the form shown back to the assistant keeps symbolic links as written, the location used is the
// resolved one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavimond {

// One accepted photo path.
struct MCPPhoto {
  std::string path;           // absolute, "~/" expanded, "." and ".." removed, links kept
  std::filesystem::path url;  // the same file with every symbolic link resolved
  bool operator==(const MCPPhoto&) const = default;
};

struct MCPPathError {
  std::string message;
  bool operator==(const MCPPathError&) const = default;
};

namespace MCPPaths {

// Trims spaces and tabs at both ends and expands a leading "~" or "~/" to the home folder.
std::string expand(const std::string& path);

struct Problem {
  std::string display;                       // the path as the answers show it
  std::optional<std::filesystem::path> url;  // set when the path is usable
  std::optional<std::string> reason;         // a sentence without the path, when it is not
};
Problem problem(const std::string& path);

// The accepted photos in order of first appearance (one file named twice counts once), or the
// refusal listing the unusable paths. More than `limit` paths are refused before any file is looked at.
std::variant<std::vector<MCPPhoto>, MCPPathError> photos(const std::vector<std::string>& paths,
                                                         std::int64_t limit);

// An existing folder the user may write into, symbolic links resolved. Never creates one.
std::variant<std::filesystem::path, MCPPathError> folder(const std::string& path);

// `name` in `folder`, or name-2, name-3, ... before the extension: the first name with no entry at all
// (a dangling link takes its name too). Nothing is created: the caller creates the file exclusively
// and asks again when it lost the name meanwhile.
std::filesystem::path freeName(const std::string& name, const std::filesystem::path& folder);

// The readable photo extensions, sorted and joined with ", ".
std::string readableList();

// A path as a sentence names it: every control character (C0, DEL, C1) written as \uXXXX, so that
// a NUL, a line break or an escape sequence in a file name is seen, not acted on or cut at.
std::string shown(std::string_view path);

}  // namespace MCPPaths
}  // namespace tavimond
