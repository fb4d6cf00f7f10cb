// The grey copy and the two measurements made on it. The arithmetic (float order of the Laplacian,
// the tile grid, double accumulators, the 0.75 quantile) is fixed so that stored values stay
// comparable between runs and versions. On whole grey levels the Laplacian and every sum are whole
// numbers well inside float and double precision, so the byte copy is measured in integers with
// exactly the same results.

#include "core/checks/photo_checks.hpp"
#include "core/photo/photo_file_error.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace tavimond::PhotoChecks {
namespace {

constexpr std::int64_t kTiles = 12;
constexpr double kTexturedStdDev = 6.0;

// Rec. 601 luma in 8-bit fixed point (weights sum to 256).
inline std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
}

struct TileSums {
  double n = 0, g = 0, g2 = 0, l = 0, l2 = 0;
};

// Sums over one tile of the values and of their Laplacian, row after row.
template <typename Value>
TileSums tileSums(const Value* g, std::int64_t W, std::int64_t x0, std::int64_t x1, std::int64_t y0,
                  std::int64_t y1) {
  TileSums sums;
  if constexpr (std::is_floating_point_v<Value>) {
    for (std::int64_t y = y0; y < y1; ++y) {
      for (std::int64_t x = x0; x < x1; ++x) {
        const std::int64_t i = y * W + x;
        // Left, right, above, below, then the centre term: the order is part of the measure.
        float lap = g[i - 1] + g[i + 1];
        lap = lap + g[i - W];
        lap = lap + g[i + W];
        lap = lap + g[i] * -4.0f;
        const double gv = g[i], lv = lap;
        sums.n += 1;
        sums.g += gv;
        sums.g2 += gv * gv;
        sums.l += lv;
        sums.l2 += lv * lv;
      }
    }
  } else {
    std::int64_t g1 = 0, g2 = 0, l1 = 0, l2 = 0;
    for (std::int64_t y = y0; y < y1; ++y) {
      const Value* row = g + y * W;
      for (std::int64_t x = x0; x < x1; ++x) {
        const std::int32_t v = row[x];
        const std::int32_t lap = row[x - 1] + row[x + 1] + row[x - W] + row[x + W] - 4 * v;
        g1 += v;
        g2 += v * v;
        l1 += lap;
        l2 += lap * lap;
      }
    }
    sums = {double((y1 - y0) * (x1 - x0)), double(g1), double(g2), double(l1), double(l2)};
  }
  return sums;
}

template <typename Copy>
double sharpnessOf(const Copy& gray) {
  const std::int64_t W = gray.width;
  const std::int64_t H = gray.height;
  if (W < 17 || H < 17) return 0;
  if (gray.values.size() != static_cast<std::size_t>(W) * static_cast<std::size_t>(H)) return 0;

  const std::int64_t TW = W / kTiles;
  const std::int64_t TH = H / kTiles;
  std::vector<double> tileValues;
  for (std::int64_t r = 0; r < kTiles; ++r) {
    // The Laplacian has no value on the outer rows and columns.
    const std::int64_t y0 = std::max(r * TH, std::int64_t{1});
    const std::int64_t y1 = std::min((r + 1) * TH, H - 1);
    for (std::int64_t c = 0; c < kTiles; ++c) {
      const std::int64_t x0 = std::max(c * TW, std::int64_t{1});
      const std::int64_t x1 = std::min((c + 1) * TW, W - 1);
      if (y0 >= y1 || x0 >= x1) continue;
      const TileSums s = tileSums(gray.values.data(), W, x0, x1, y0, y1);
      const double meanG = s.g / s.n;
      // Written as "not at least" so that a rounding-negative variance (NaN root) is not textured.
      if (!(std::sqrt(s.g2 / s.n - meanG * meanG) >= kTexturedStdDev)) continue;
      const double meanL = s.l / s.n;
      tileValues.push_back(s.l2 / s.n - meanL * meanL);
    }
  }
  if (tileValues.empty()) return 0;
  std::sort(tileValues.begin(), tileValues.end());
  const auto index = static_cast<std::size_t>(static_cast<double>(tileValues.size() - 1) * 0.75);
  return tileValues[index];
}

template <typename Copy>
Clipping clippingOf(const Copy& gray) {
  std::size_t shadows = 0;
  std::size_t highlights = 0;
  for (const auto v : gray.values) {
    shadows += v <= 1 ? 1 : 0;
    highlights += v >= 254 ? 1 : 0;
  }
  const double count = gray.values.empty() ? 1.0 : static_cast<double>(gray.values.size());
  return {static_cast<double>(shadows) / count, static_cast<double>(highlights) / count};
}

}  // namespace

std::int64_t sharpnessThumbnailSize(std::int64_t pixelWidth, std::int64_t pixelHeight) {
  std::int64_t half = std::max(pixelWidth, pixelHeight) / 2;
  return half <= 1024 ? 1024 : half;
}

Gray8 grayscale8(const Bitmap& image) {
  const std::size_t count = static_cast<std::size_t>(std::max(image.width, 0)) *
                            static_cast<std::size_t>(std::max(image.height, 0));
  if (count == 0 || image.rgb.size() != count * 3) throw PhotoFileError::unreadable("image");
  Gray8 gray{image.width, image.height, std::vector<std::uint8_t>(count)};
  const std::uint8_t* p = image.rgb.data();
  for (std::size_t i = 0; i < count; ++i, p += 3) gray.values[i] = luma(p[0], p[1], p[2]);
  return gray;
}

Gray grayscale(const Bitmap& image) {
  const Gray8 bytes = grayscale8(image);
  return {bytes.width, bytes.height, std::vector<float>(bytes.values.begin(), bytes.values.end())};
}

double sharpness(const Gray& gray) { return sharpnessOf(gray); }
double sharpness(const Gray8& gray) { return sharpnessOf(gray); }

Clipping clipping(const Gray& gray) { return clippingOf(gray); }
Clipping clipping(const Gray8& gray) { return clippingOf(gray); }

}  // namespace tavimond::PhotoChecks
