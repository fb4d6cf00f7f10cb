#pragma once

// What must survive a metadata write: the images a file holds with their sizes, its Exif and GPS
// blocks, and the secondary pictures (gain maps, depth maps) a JPEG's multi-picture index points to or
// a HEIC file holds as auxiliary images.
// Read from the file's structure only; no picture is decoded.

#include "core/image/source.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavimond::image {

struct ImageSize {
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  bool operator==(const ImageSize&) const = default;
};

struct ContentSummary {
  std::vector<ImageSize> images;  // a TIFF's pages; one image for the other formats
  bool hasExif = false;
  bool hasGps = false;
  std::size_t secondaryImages = 0;  // multi-picture entries found at their offsets
};

// None for a format without a summary (HEIF other than HEIC) or a file whose structure does not parse.
std::optional<ContentSummary> summarizeContent(const Source& source);

}  // namespace tavimond::image
