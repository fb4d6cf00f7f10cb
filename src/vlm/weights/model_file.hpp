#pragma once

// The files of a model folder, opened as the untrusted input they are. A name is resolved inside its
// folder: a symbolic link that leads out of the folder is refused. Only a regular file is opened, and
// without waiting: a FIFO would block for ever and a device like /dev/zero never ends. A whole-file
// read is bounded in size, and a JSON text in nesting depth, before anything is parsed.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/fs/file_descriptor.hpp"

namespace tavimond::vlm {

// notFound (no such file), invalidInput (not a regular file, or outside the folder), tooLarge, io.
// The sentence names the file.
class ModelFileError : public Error {
 public:
  using Error::Error;
};

// Opens `name` (a plain file name or a path below `folder`) for reading. Throws ModelFileError.
fs::FileDescriptor openModelFile(const std::filesystem::path& folder, const std::filesystem::path& name);

// The whole file, at most `maxBytes`; none when there is no such file. Throws ModelFileError for any
// other failure, tooLarge when the file is longer.
std::optional<std::string> readModelFile(const std::filesystem::path& folder,
                                         const std::filesystem::path& name, std::size_t maxBytes);

// Whether no array or object of the JSON text lies deeper than `maxDepth` levels. Looks at brackets
// outside strings only; says nothing else about the text's validity.
bool jsonNestingWithin(std::string_view text, int maxDepth);

}  // namespace tavimond::vlm
