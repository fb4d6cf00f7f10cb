#pragma once

// Internal to photo writing: the hidden temporary file beside a target while one write runs.

#include <filesystem>
#include <string_view>

namespace tavimond::photo {

inline constexpr std::string_view kTemporaryPrefix = ".tavimond-";

// ".tavimond-" + eight random upper-case hexadecimal digits + "-" + the target's file name, in the
// target's folder: a name of its own for every write.
std::filesystem::path temporaryPathFor(const std::filesystem::path& target);

}  // namespace tavimond::photo
