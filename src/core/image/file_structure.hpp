#pragma once

// Internal to the image layer: a look at a file's structure before any decoder sees it. Decoders size
// their buffers by what the file says, and a file of a few kilobytes may say gigabytes: libpng
// allocates a chunk's stated length before it reads the chunk. A file whose structure claims more
// than it holds is damaged, and is refused before a decoder is handed it.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/fs/file_descriptor.hpp"

namespace tavimond::image::detail {

// False when the file's structure runs past its end: a PNG chunk (up to IEND) that does not fit in
// the file. Other formats pass; their decoders check such claims themselves.
bool structureFits(std::string_view bytes);

// The same for an open regular file of `size` bytes, read piece by piece (only the chunk headers are
// read).
bool structureFits(int fd, std::uint64_t size);

// The file opened for reading, for a decoder: only a regular file that holds something and whose
// structure fits (a FIFO would block for ever, a device like /dev/zero never ends, libvips aborts on
// an empty descriptor), opened without waiting. An invalid descriptor otherwise.
fs::FileDescriptor openForDecoding(const std::filesystem::path& path);

}  // namespace tavimond::image::detail
