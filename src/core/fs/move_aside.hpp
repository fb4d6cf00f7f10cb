#pragma once

// Moving a file that cannot be used out of the way, keeping it for the user, without ever replacing
// an earlier copy.

#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

namespace tavimond::fs {

// Renames `file` to the first of nameFor(1), nameFor(2), ... (at most 1000 tries) that names no entry
// yet, with a rename that never replaces. Gives the new path, or nothing with `error` set when the file
// cannot be moved.
std::optional<std::filesystem::path> moveAside(
    const std::filesystem::path& file, const std::function<std::filesystem::path(int attempt)>& nameFor,
    std::error_code& error);

}  // namespace tavimond::fs
