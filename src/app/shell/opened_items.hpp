#pragma once

// What the program is asked to open, from its command line or from a second launch: plain absolute
// paths, file: URLs of this computer, and the program's own add links. Relative paths, web URLs,
// links of another host or kind add nothing. No item ever passes through a shell.
//
// A second launch hands its items to the running one in one message: a 4-byte big-endian length, then
// a JSON array with one entry per item, at most kMaxHandOverBytes in all. An item carries any bytes: a
// UTF-8 item is a text; another one (a file name in another encoding) an object {"item": the text with
// U+FFFD, "itemBytes": its bytes in Base64}. A message that is malformed, cut short or too large is
// dropped whole.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond::app {

inline constexpr std::size_t kMaxHandOverBytes = 1 << 20;

// The files to add, in the order named (a folder too; repeats kept).
std::vector<std::filesystem::path> openedFiles(const std::vector<std::string>& items);

// The items of a launch, relative paths made absolute against `workingFolder`; URLs unchanged.
std::vector<std::string> absoluteItems(const std::vector<std::string>& arguments,
                                       const std::filesystem::path& workingFolder);

// The hand-over message, or nothing when it would be larger than the limit.
std::optional<std::string> encodeHandOver(const std::vector<std::string>& items);
// How many bytes a whole message starting with `prefix` has, once its 4 length bytes are there;
// nothing when the length is over the limit.
std::optional<std::size_t> handOverLength(std::string_view prefix);
// The items of one whole message, or nothing when it is not one.
std::optional<std::vector<std::string>> decodeHandOver(std::string_view message);

}  // namespace tavimond::app
