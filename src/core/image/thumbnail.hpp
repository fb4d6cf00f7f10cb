#pragma once

// A downscaled, upright copy of a photo's picture, for the model, the checks and the windows.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tavimond::image {

// 8-bit sRGB, three bytes per pixel, rows top to bottom without padding.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// Decoded from the full first image (never an embedded preview), turned upright by the file's
// orientation, its longer side at most `maxPixelSize` (never enlarged). Transparency is composed
// over black. None when the file cannot be decoded, a truncated one included, and when its header
// claims a picture larger than the file could code (plausibleForFileSize).
std::optional<Bitmap> thumbnail(const std::filesystem::path& path, int maxPixelSize);

// As thumbnail(), made as cheaply as the format allows, for measuring rather than showing: a JPEG is
// decoded straight at the smallest of its decoder's scales (1/8, 1/4, 1/2 or whole) that still covers
// `maxPixelSize`, and resized only when that leaves it larger. Several times faster than thumbnail()
// on a large JPEG, whose smoother resize first decodes at twice the size.
std::optional<Bitmap> measuringThumbnail(const std::filesystem::path& path, int maxPixelSize);

}  // namespace tavimond::image
