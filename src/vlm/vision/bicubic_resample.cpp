/*
 * Resizes RGB images with integer arithmetic, one axis at a time. bicubicTaps computes, for each
 * output index, the range of inputs it draws on and their weights; resampleBicubic builds these
 * once per axis and has applyTap use them for every row or column. The first pass is rounded to
 * bytes before the second reads it, so swapping the passes could change the result.
 */
#include "vlm/vision/bicubic_resample.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tavimond::vlm {
namespace {

// The kernel is 1 at distance 0 and falls to 0 at 1 and 2, with a negative lobe between those two:
// 0.5 gives 0.5625 and 1.5 gives -0.0625.
double keysCubic(double x) {
  constexpr double a = -0.5;
  x = std::abs(x);
  if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
  if (x < 2) return (((x - 5) * x + 8) * x - 4) * a;
  return 0;
}

std::uint8_t applyTap(const ResampleTap& tap, const std::uint8_t* samples, std::int64_t stride) {
  // Starting at half a unit makes the final shift round to nearest: 99.6 becomes 100.1 and is cut
  // to 100. The clamp is needed because negative weights can push a sum below 0 or above 255.
  std::int64_t sum = std::int64_t{1} << (kResampleFractionBits - 1);
  for (std::size_t j = 0; j < tap.weights.size(); ++j)
    sum += static_cast<std::int64_t>(samples[(tap.first + static_cast<std::int64_t>(j)) * stride]) *
           tap.weights[j];
  // Arithmetic shift: floor, also for negative sums.
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(sum >> kResampleFractionBits, 0, 255));
}

}  // namespace

std::vector<ResampleTap> bicubicTaps(std::int64_t in, std::int64_t out) {
  if (in <= 0 || out <= 0) throw std::invalid_argument("bicubicTaps: empty axis");
  const double scale = static_cast<double>(in) / static_cast<double>(out);
  // Shrinking 100 samples to 50 gives scale 2 and a support of 4 inputs each way; enlarging keeps
  // the support at 2.
  const double filterScale = std::max(scale, 1.0);
  const double support = 2 * filterScale;
  std::vector<ResampleTap> taps(static_cast<std::size_t>(out));
  std::vector<double> weights;
  for (std::int64_t i = 0; i < out; ++i) {
    // Sample centres lie at half positions. At scale 2, output 0 has its centre at 1.0, and its
    // window from -3 to 5 is cut to inputs 0 to 4.
    const double centre = (static_cast<double>(i) + 0.5) * scale;
    const auto first = std::max<std::int64_t>(0, static_cast<std::int64_t>(centre - support + 0.5));
    const auto end = std::min<std::int64_t>(in, static_cast<std::int64_t>(centre + support + 0.5));
    weights.clear();
    double total = 0;
    for (std::int64_t j = first; j < end; ++j) {
      weights.push_back(keysCubic((static_cast<double>(j) - centre + 0.5) / filterScale));
      total += weights.back();
    }
    auto& tap = taps[static_cast<std::size_t>(i)];
    tap.first = first;
    for (double w : weights) {
      // Weights that sum to 1 keep a flat area at its value, also where the image edge cuts the
      // window short.
      if (total != 0) w /= total;
      const double fixed = w * static_cast<double>(1 << kResampleFractionBits);
      // The cast truncates toward zero, so the half takes the sign of the weight to round both
      // signs to nearest.
      tap.weights.push_back(static_cast<std::int32_t>(fixed < 0 ? fixed - 0.5 : fixed + 0.5));
    }
  }
  return taps;
}

RgbImage resampleBicubic(const RgbImage& image, std::int64_t width, std::int64_t height) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width * image.height * 3))
    throw std::invalid_argument("resampleBicubic: pixel buffer does not match the image size");
  if (width <= 0 || height <= 0) throw std::invalid_argument("resampleBicubic: empty target size");

  RgbImage current = image;
  if (width != current.width) {
    const auto taps = bicubicTaps(current.width, width);
    RgbImage next{width, current.height,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(width * current.height * 3))};
    for (std::int64_t y = 0; y < current.height; ++y) {
      const std::uint8_t* row = current.pixels.data() + y * current.width * 3;
      std::uint8_t* outRow = next.pixels.data() + y * width * 3;
      for (std::int64_t x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c)
          outRow[x * 3 + c] = applyTap(taps[static_cast<std::size_t>(x)], row + c, 3);
    }
    current = std::move(next);
  }
  // From here current holds the result of the horizontal pass, so the row length uses the new
  // width.
  if (height != current.height) {
    const auto taps = bicubicTaps(current.height, height);
    const std::int64_t rowBytes = current.width * 3;
    RgbImage next{current.width, height,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(rowBytes * height))};
    for (std::int64_t y = 0; y < height; ++y) {
      std::uint8_t* outRow = next.pixels.data() + y * rowBytes;
      // Each byte column is filtered on its own, which covers the three channels without a
      // separate loop; a stride of rowBytes steps down one row.
      for (std::int64_t b = 0; b < rowBytes; ++b)
        outRow[b] = applyTap(taps[static_cast<std::size_t>(y)], current.pixels.data() + b, rowBytes);
    }
    current = std::move(next);
  }
  return current;
}

}  // namespace tavimond::vlm
