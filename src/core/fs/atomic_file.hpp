#pragma once

// Whole-file writes that never leave a half-written file: the bytes go to a temporary file in the
// same folder, are flushed to disk, and the temporary file is renamed over the target.

#include <filesystem>
#include <string_view>

namespace tavimond::fs {

struct AtomicWriteOptions {
  bool createParent = true;  // create missing parent folders first
  // For the user alone: a new file is 0600 and the parent folders this call creates are 0700. The
  // file always keeps the mode of the one it replaces (a mode the user chose stays).
  bool privateToUser = false;
};

// Throws std::system_error naming the path on any failure; the old file is then unchanged and no
// temporary file remains.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         AtomicWriteOptions options = {});

// Reads a whole file; throws std::system_error naming the path.
std::string readFile(const std::filesystem::path& path);

}  // namespace tavimond::fs
