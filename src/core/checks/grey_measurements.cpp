// The grey copy and the two measurements made on it. The arithmetic (float order of the Laplacian,
// the tile grid, double accumulators, the 0.75 quantile) is fixed so that stored values stay
// comparable between runs and versions.

#include "core/checks/photo_checks.hpp"
#include "core/photo/photo_file_error.hpp"

#include <algorithm>
#include <cmath>

namespace tavimond::PhotoChecks {
namespace {

constexpr std::int64_t kTiles = 12;
constexpr double kTexturedStdDev = 6.0;

// Rec. 601 luma in 8-bit fixed point (weights sum to 256).
inline std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
}

}  // namespace

std::int64_t sharpnessThumbnailSize(std::int64_t pixelWidth, std::int64_t pixelHeight) {
  std::int64_t half = std::max(pixelWidth, pixelHeight) / 2;
  return half <= 1024 ? 1024 : half;
}

Gray grayscale(const Bitmap& image) {
  const std::size_t count = static_cast<std::size_t>(std::max(image.width, 0)) * static_cast<std::size_t>(std::max(image.height, 0));
  if (count == 0 || image.rgb.size() != count * 3) throw PhotoFileError::unreadable("image");
  Gray gray{image.width, image.height, std::vector<float>(count)};
  const std::uint8_t* p = image.rgb.data();
  for (std::size_t i = 0; i < count; ++i, p += 3) gray.values[i] = static_cast<float>(luma(p[0], p[1], p[2]));
  return gray;
}

double sharpness(const Gray& gray) {
  const std::int64_t W = gray.width;
  const std::int64_t H = gray.height;
  if (W < 17 || H < 17) return 0;
  if (gray.values.size() != static_cast<std::size_t>(W) * static_cast<std::size_t>(H)) return 0;
  const float* g = gray.values.data();

  std::vector<float> L(static_cast<std::size_t>(W * H), 0.0f);
  for (std::int64_t y = 1; y < H - 1; ++y) {
    for (std::int64_t x = 1; x < W - 1; ++x) {
      std::int64_t i = y * W + x;
      // Left, right, above, below, then the centre term: the order is part of the measure.
      float sum = g[i - 1] + g[i + 1];
      sum = sum + g[i - W];
      sum = sum + g[i + W];
      sum = sum + g[i] * -4.0f;
      L[static_cast<std::size_t>(i)] = sum;
    }
  }

  const std::int64_t TW = W / kTiles;
  const std::int64_t TH = H / kTiles;
  std::vector<double> tileValues;
  for (std::int64_t r = 0; r < kTiles; ++r) {
    const std::int64_t y0 = std::max(r * TH, std::int64_t{1});
    const std::int64_t y1 = std::min((r + 1) * TH, H - 1);
    for (std::int64_t c = 0; c < kTiles; ++c) {
      const std::int64_t x0 = std::max(c * TW, std::int64_t{1});
      const std::int64_t x1 = std::min((c + 1) * TW, W - 1);
      if (y0 >= y1 || x0 >= x1) continue;
      double n = 0, sumG = 0, sumG2 = 0, sumL = 0, sumL2 = 0;
      for (std::int64_t y = y0; y < y1; ++y) {
        for (std::int64_t x = x0; x < x1; ++x) {
          const double gv = g[y * W + x];
          const double lv = L[static_cast<std::size_t>(y * W + x)];
          n += 1;
          sumG += gv;
          sumG2 += gv * gv;
          sumL += lv;
          sumL2 += lv * lv;
        }
      }
      if (n <= 0) continue;
      const double meanG = sumG / n;
      // Written as "not at least" so that a rounding-negative variance (NaN root) is not textured.
      if (!(std::sqrt(sumG2 / n - meanG * meanG) >= kTexturedStdDev)) continue;
      const double meanL = sumL / n;
      tileValues.push_back(sumL2 / n - meanL * meanL);
    }
  }
  if (tileValues.empty()) return 0;
  std::sort(tileValues.begin(), tileValues.end());
  const auto index = static_cast<std::size_t>(static_cast<double>(tileValues.size() - 1) * 0.75);
  return tileValues[index];
}

Clipping clipping(const Gray& gray) {
  std::size_t shadows = 0;
  std::size_t highlights = 0;
  for (float v : gray.values) {
    if (v <= 1.0f) {
      ++shadows;
    } else if (v >= 254.0f) {
      ++highlights;
    }
  }
  const double count = gray.values.empty() ? 1.0 : static_cast<double>(gray.values.size());
  return {static_cast<double>(shadows) / count, static_cast<double>(highlights) / count};
}

}  // namespace tavimond::PhotoChecks
