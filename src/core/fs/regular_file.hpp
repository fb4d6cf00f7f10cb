#pragma once

// Reading a file that outside hands may have put in place: it is opened without waiting (a FIFO would
// hold the open until a writer came) and read only when it is a regular file (a device like /dev/zero
// never ends).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/fs/file_descriptor.hpp"

namespace tavimond::fs {

struct RegularFile {
  FileDescriptor descriptor;
  std::uint64_t size = 0;
};

// The file opened for reading, with its size; nothing when it cannot be opened or is no regular file.
std::optional<RegularFile> openRegularFile(const std::filesystem::path& path);

// Exactly `count` bytes from `offset` on; nothing when the file ends before them or a read fails.
std::optional<std::string> readExactlyAt(int fd, std::uint64_t offset, std::size_t count);

}  // namespace tavimond::fs
