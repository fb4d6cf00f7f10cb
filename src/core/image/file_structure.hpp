#pragma once

// Internal to the image layer: a look at a file's structure before any decoder sees it. Decoders size
// their buffers by what the file says, and a file of a few kilobytes may say gigabytes: libpng
// allocates a chunk's stated length before it reads the chunk. The libraries bound what they read per
// chunk or per item at best, so a file is bounded here as a whole (structure_scan.hpp): a file whose
// structure claims more than it holds is no readable image, and one whose metadata together passes
// the bounds is damaged; either is refused before a library is handed it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/fs/regular_file.hpp"

namespace tavimond::image::detail {

// False when the file's structure runs past its end or is not the format its first bytes say: a PNG
// chunk (up to IEND) that does not fit in the file, a JPEG without its segments up to the picture.
// Throws DamagedFile when the file's metadata together passes kMaxMetadataBytesPerFile, an XMP chunk
// inflates past kMaxXmpPacketBytes, or its Exif directories link in a loop. TIFF files pass; libtiff
// checks such claims itself.
bool structureFits(std::string_view bytes);

// The same for an open regular file of `size` bytes, read piece by piece (only the structure and the
// metadata are read, never the picture).
bool structureFits(int fd, std::uint64_t size);

// The file opened for reading, for a decoder: only a regular file that holds something and whose
// structure fits (a FIFO would block for ever, a device like /dev/zero never ends, libvips aborts on
// an empty descriptor), opened without waiting, with its size. None otherwise, for a damaged file
// too.
std::optional<fs::RegularFile> openForDecoding(const std::filesystem::path& path);

}  // namespace tavimond::image::detail
