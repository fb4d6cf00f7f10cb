#pragma once

// The sizes an image goes through before it reaches the vision tower: first scaled to fit a square
// (small images are enlarged), then rounded to whole 2 x 2 blocks of patches within the preprocessor's
// pixel limits. Only sizes are computed here; the picture itself is resampled once, to the final size.

#include "core/base/error.hpp"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tavimond::vlm {

// An image the vision tower cannot take (empty, too thin), or a preprocessor_config.json it cannot use.
class VisionInputError : public Error {
 public:
  explicit VisionInputError(const std::string& message) : Error(ErrorKind::invalidInput, message) {}
};

// An image too narrow or too wide for the tower: one side more than 200 times the other, or so thin
// that it vanishes when fitted.
class ImageProportionsError : public VisionInputError {
 public:
  using VisionInputError::VisionInputError;
};

struct PixelSize {
  std::int64_t width = 0;
  std::int64_t height = 0;

  bool operator==(const PixelSize&) const = default;
};

struct PreprocessorConfig {
  std::int64_t patchSize = 16;
  std::int64_t mergeSize = 2;
  std::int64_t temporalPatchSize = 2;
  std::int64_t minPixels = 65536;
  std::int64_t maxPixels = 16777216;

  // Both sides of the resized image are multiples of this.
  std::int64_t factor() const { return patchSize * mergeSize; }

  // Reads size.shortest_edge/longest_edge, or the older size.min_pixels/max_pixels or top-level
  // min_pixels/max_pixels. Throws VisionInputError naming the problem.
  static PreprocessorConfig parse(const nlohmann::json& json);
  static PreprocessorConfig load(const std::filesystem::path& folder);
};

// Uniform scale so the longer side becomes exactly maxSide; the shorter side is floored with exact
// integer arithmetic. Throws VisionInputError when a side is not positive, ImageProportionsError when
// one becomes 0.
PixelSize fitInside(PixelSize size, std::int64_t maxSide);

// Rounds both sides to multiples of config.factor() (ties to even), then rescales uniformly when the
// pixel count leaves [minPixels, maxPixels]. Throws ImageProportionsError for an aspect ratio above 200.
PixelSize smartResize(PixelSize size, const PreprocessorConfig& config);

}  // namespace tavimond::vlm
