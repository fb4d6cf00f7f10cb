#pragma once

// The one resample an image gets before the vision tower: separable Keys cubic (a = -0.5), widened by
// the scale when shrinking so that it also filters, with 22-bit fixed-point weights and 8-bit rounding
// after each pass. The model was trained on pictures resized this way, and it is sensitive to ±1 errors
// in the bytes, so the arithmetic is kept exactly as documented.

#include <cstdint>
#include <vector>

namespace tavimond::vlm {

// 8-bit RGB, row-major, 3 bytes per pixel.
struct RgbImage {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The weights of one output pixel along one axis: inputs first..first + weights.size() - 1.
struct ResampleTap {
  std::int64_t first = 0;
  std::vector<std::int32_t> weights;  // fixed point, 22 fractional bits
};

inline constexpr int kResampleFractionBits = 22;

// One tap per output index, for resampling an axis of `in` samples to `out`.
std::vector<ResampleTap> bicubicTaps(std::int64_t in, std::int64_t out);

// Horizontal pass first, then vertical; an axis whose size does not change is left alone.
RgbImage resampleBicubic(const RgbImage& image, std::int64_t width, std::int64_t height);

}  // namespace tavimond::vlm
