#pragma once

// A lock that says "in use" for as long as its holder lives: an exclusive flock(2) on a file of the
// user's own. The kernel lets go when the descriptor is closed or the process ends, however it ends,
// so a lock file left behind by a copy that died is free again.

#include <filesystem>
#include <optional>

#include "core/fs/file_descriptor.hpp"

namespace tavimond::fs {

// Opens `file` (made 0600 when missing; a link there is never followed) and takes its lock without
// waiting. The descriptor that holds it; nothing when another open file holds it, in this process or
// another. Throws std::system_error naming the file when it cannot be opened or locked.
std::optional<FileDescriptor> tryLockFile(const std::filesystem::path& file);

}  // namespace tavimond::fs
