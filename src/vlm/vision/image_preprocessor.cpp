/*
 * Turns an RGB picture into the float patches and counts that the vision tower needs. prepareImage
 * checks the buffer, settles the final size from the dimensions alone, resamples the pixels to it,
 * and then derives the grid, the patches and the token count from that size. Because the size is a
 * multiple of the patch block, the divisions into patches and tokens leave no remainder.
 */
#include "vlm/vision/image_preprocessor.hpp"

#include "vlm/runtime/large_buffer.hpp"

#include <stdexcept>

namespace tavimond::vlm {

// Built once, on the first call; later calls share it. Byte 0 maps to -1, 255 to 1, and 128 to
// 1/255.
const std::array<float, 256>& normalizationTable() {
  static const auto table = [] {
    std::array<float, 256> values{};
    for (int x = 0; x < 256; ++x)
      values[static_cast<std::size_t>(x)] = static_cast<float>((2.0 * x - 255.0) / 255.0);
    return values;
  }();
  return table;
}

// Rounding comes after fitting, so a side can end above maxSide: with blocks of 32, a fitted side
// of 1010 becomes 1024.
PixelSize preparedSize(PixelSize size, std::int64_t maxSide, const PreprocessorConfig& config) {
  return smartResize(fitInside(size, maxSide), config);
}

PatchGrid patchGrid(PixelSize prepared, const PreprocessorConfig& config) {
  return {1, prepared.height / config.patchSize, prepared.width / config.patchSize};
}

std::vector<float> patchify(const RgbImage& image, const PreprocessorConfig& config) {
  const std::int64_t p = config.patchSize;
  const std::int64_t m = config.mergeSize;
  const std::int64_t frames = config.temporalPatchSize;
  // Without this check the block loops would silently drop the pixels beyond the last whole block.
  if (image.width % config.factor() != 0 || image.height % config.factor() != 0)
    throw std::invalid_argument("patchify: image size is not a multiple of the patch block");
  const std::int64_t gridH = image.height / p;
  const std::int64_t gridW = image.width / p;
  const std::int64_t frameSize = p * p;
  const std::int64_t patchWidth = 3 * frames * frameSize;
  const auto& table = normalizationTable();
  // Fresh heap memory on a first image: its pages mapped in one call, not a fault each as it is cleared.
  const auto count = static_cast<std::size_t>(gridH * gridW * patchWidth);
  std::vector<float> patches;
  // Reserving first gives data() its final address, and the resize then clears that same memory
  // without reallocating.
  patches.reserve(count);
  mapForWriting(patches.data(), count * sizeof(float));
  patches.resize(count);
  float* out = patches.data();
  // With m = 2 the first four patches are (0,0), (0,1), (1,0) and (1,1) as row and column; the
  // fifth is (0,2).
  for (std::int64_t bh = 0; bh < gridH / m; ++bh)
    for (std::int64_t bw = 0; bw < gridW / m; ++bw)
      for (std::int64_t mh = 0; mh < m; ++mh)
        for (std::int64_t mw = 0; mw < m; ++mw) {
          const std::int64_t top = (bh * m + mh) * p;
          const std::int64_t left = (bw * m + mw) * p;
          for (int c = 0; c < 3; ++c)
            for (std::int64_t y = 0; y < p; ++y) {
              const std::uint8_t* src = image.pixels.data() + ((top + y) * image.width + left) * 3 + c;
              // A still picture fills every frame of the temporal patch with the same values.
              for (std::int64_t t = 0; t < frames; ++t) {
                // With p = 16 and two frames, channel 1, frame 1, row 3 starts at 512 + 256 + 48 =
                // 816 of the patch's 1536 floats.
                float* dst = out + c * frames * frameSize + t * frameSize + y * p;
                for (std::int64_t x = 0; x < p; ++x) dst[x] = table[src[x * 3]];
              }
            }
          out += patchWidth;
        }
  return patches;
}

PreparedImage prepareImage(const RgbImage& image, std::int64_t maxSide, const PreprocessorConfig& config) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() !=
          static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3)
    throw VisionInputError("image pixel buffer does not match its size");
  const PixelSize size = preparedSize({image.width, image.height}, maxSide, config);
  PreparedImage prepared;
  prepared.resized = resampleBicubic(image, size.width, size.height);
  prepared.grid = patchGrid(size, config);
  prepared.patches = patchify(prepared.resized, config);
  prepared.patchWidth = 3 * config.temporalPatchSize * config.patchSize * config.patchSize;
  // A 1024 x 512 picture with patches of 16 has a 32 x 64 grid: 2048 patches, and 512 tokens when
  // merged 2 x 2.
  prepared.tokenCount = prepared.grid.patches() / (config.mergeSize * config.mergeSize);
  return prepared;
}

}  // namespace tavimond::vlm
