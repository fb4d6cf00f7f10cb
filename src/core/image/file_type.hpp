#pragma once

// The kind of image a file holds, told from its first bytes (never from its name).

#include <string_view>

namespace tavimond::image {

enum class FileType {
  jpeg,
  tiff,
  png,
  heic,   // HEIF container with HEVC-coded images
  heif,   // any other HEIF flavour
  other,  // an image format the writer does not handle, or no image at all
};

// Needs the first 32 bytes at most; a shorter text is judged on what is there.
FileType sniffFileType(std::string_view head);

}  // namespace tavimond::image
