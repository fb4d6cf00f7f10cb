#pragma once

// From a decoded picture to the patches the vision tower reads: fit inside maxSide x maxSide, round to
// whole 2 x 2 patch blocks, resample once, normalise to [-1, 1] and cut into patches.

#include "vlm/vision/bicubic_resample.hpp"
#include "vlm/vision/image_sizes.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace tavimond::vlm {

// The patch grid of one image: frames x rows x columns of patches.
struct PatchGrid {
  std::int64_t t = 1;
  std::int64_t h = 0;
  std::int64_t w = 0;

  std::int64_t patches() const { return t * h * w; }
  bool operator==(const PatchGrid&) const = default;
};

struct PreparedImage {
  PatchGrid grid;
  RgbImage resized;
  // [grid.patches()][3 * temporalPatchSize * patchSize²]. Rows in 2 x 2 merge-block order (block row,
  // block column, then the four patches row by row); inside a row: channel, frame, y, x.
  std::vector<float> patches;
  std::int64_t patchWidth = 0;
  // Tokens the image takes in the prompt: one per 2 x 2 block of patches.
  std::int64_t tokenCount = 0;
};

// x / 127.5 - 1, correctly rounded, for every byte value.
const std::array<float, 256>& normalizationTable();

// The final picture size and grid for an image of `size`, without touching pixels.
PixelSize preparedSize(PixelSize size, std::int64_t maxSide, const PreprocessorConfig& config);
PatchGrid patchGrid(PixelSize prepared, const PreprocessorConfig& config);

// Throws VisionInputError for an image the tower cannot take.
PreparedImage prepareImage(const RgbImage& image, std::int64_t maxSide, const PreprocessorConfig& config);

// Patches of an image already at a size that is a multiple of config.factor().
std::vector<float> patchify(const RgbImage& image, const PreprocessorConfig& config);

}  // namespace tavimond::vlm
