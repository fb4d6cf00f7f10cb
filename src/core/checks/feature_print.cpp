#include "core/checks/feature_print.hpp"

#include "core/checks/bitmap_mat.hpp"

#include <opencv2/imgproc.hpp>

#include <bit>
#include <cmath>
#include <cstring>

namespace tavimond::PhotoChecks::detail {
namespace {

constexpr std::uint16_t kVersion = 1;
constexpr char kMagic[4] = {'T', 'V', 'F', 'P'};

// The values: luma layout, colour layout, edge directions, global character, grain.
constexpr int kLayoutCells = 8;               // 8 × 8 luma means
constexpr int kColourCells = 4;               // 4 × 4 cells, two chroma ratios each
constexpr int kEdgeCells = 4, kEdgeBins = 8;  // 4 × 4 cells, 8 unsigned directions
constexpr int kBands = 4;                     // detail energy in four octaves
constexpr std::size_t kLayoutOffset = 0;
constexpr std::size_t kColourOffset = kLayoutOffset + kLayoutCells * kLayoutCells;
constexpr std::size_t kEdgeOffset = kColourOffset + kColourCells * kColourCells * 2;
constexpr std::size_t kGlobalOffset = kEdgeOffset + kEdgeCells * kEdgeCells * kEdgeBins;
constexpr std::size_t kBandOffset = kGlobalOffset + 4;
static_assert(kBandOffset + kBands == FeaturePrint::kSize);

// A layout's spread has this floor, so that the faint layout of an even texture does not swell into
// noise when divided by it.
constexpr double kLayoutSpreadFloor = 12.0;

// Weights of the parts in the distance, and the scale that puts the line between the same picture and
// a different one at 0.6. Measured on public photos and their edits (resized, recompressed,
// re-exposed, cropped, turned) against pairs of different photos: edits stay under 0.55, different
// photos lie at 1.0 and above, except two even grey textures at 0.67.
constexpr float kLayoutWeight = 1.0f;
constexpr float kColourWeight = 1.0f;
constexpr float kEdgeWeight = 0.5f;
constexpr float kGlobalWeight = 4.0f;
constexpr float kBandWeight = 16.0f;
constexpr float kScale = 0.84f;

void normalise(float* v, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += double(v[i]) * v[i];
  if (sum <= 1e-12) return;
  const auto inv = static_cast<float>(1.0 / std::sqrt(sum));
  for (std::size_t i = 0; i < n; ++i) v[i] *= inv;
}

// How the detail's energy spreads over four octaves (grain of the picture), as shares of the whole.
void bandEnergies(const cv::Mat& rgb256, float* out) {
  cv::Mat grey;
  cv::cvtColor(rgb256, grey, cv::COLOR_RGB2GRAY);
  grey.convertTo(grey, CV_32F);
  double energy[kBands];
  double total = 0;
  cv::Mat level = grey;
  for (int b = 0; b < kBands; ++b) {
    cv::Mat down, up;
    cv::pyrDown(level, down);
    cv::pyrUp(down, up, level.size());
    energy[b] = cv::norm(level - up, cv::NORM_L2SQR) / double(level.total());
    total += energy[b];
    level = down;
  }
  for (int b = 0; b < kBands; ++b) out[b] = total > 0 ? float(std::sqrt(energy[b] / total)) : 0.0f;
}

// Luma layout, free of exposure: mean removed, divided by the spread.
void lumaLayout(const cv::Mat& luma, float* out) {
  cv::Mat layout;
  cv::resize(luma, layout, cv::Size(kLayoutCells, kLayoutCells), 0, 0, cv::INTER_AREA);
  cv::Scalar mean, spread;
  cv::meanStdDev(layout, mean, spread);
  const float layoutScale =
      1.0f / (float(std::sqrt(spread[0] * spread[0] + kLayoutSpreadFloor * kLayoutSpreadFloor)) *
              float(kLayoutCells));
  for (int y = 0; y < kLayoutCells; ++y) {
    for (int x = 0; x < kLayoutCells; ++x) {
      out[std::size_t(y * kLayoutCells + x)] = (layout.at<float>(y, x) - float(mean[0])) * layoutScale;
    }
  }
}

// Colour layout as chroma over luma, which a change of exposure leaves alone.
void colourLayout(const std::vector<cv::Mat>& channels, float* out) {
  cv::Mat cells[3];
  for (int c = 0; c < 3; ++c)
    cv::resize(channels[std::size_t(c)], cells[c], cv::Size(kColourCells, kColourCells), 0, 0,
               cv::INTER_AREA);
  for (int y = 0; y < kColourCells; ++y) {
    for (int x = 0; x < kColourCells; ++x) {
      const float r = cells[0].at<float>(y, x), g = cells[1].at<float>(y, x), b = cells[2].at<float>(y, x);
      const float sum = r + g + b + 24.0f;
      const std::size_t at = std::size_t(y * kColourCells + x) * 2;
      out[at] = (r - g) / sum;
      out[at + 1] = ((r + g) * 0.5f - b) / sum;
    }
  }
}

// Edge directions of the blurred 64 x 64 luma, in cells: each gradient's magnitude spread over the two
// nearest direction bins and the four nearest cells, so that a small shift moves weight smoothly.
void edgeDirections(const cv::Mat& blurred, float* edges) {
  cv::Mat gx, gy;
  cv::Sobel(blurred, gx, CV_32F, 1, 0);
  cv::Sobel(blurred, gy, CV_32F, 0, 1);
  const int cell = 64 / kEdgeCells;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const float dx = gx.at<float>(y, x), dy = gy.at<float>(y, x);
      const float magnitude = std::sqrt(dx * dx + dy * dy);
      if (magnitude <= 0) continue;
      float angle = std::atan2(dy, dx);
      if (angle < 0) angle += float(CV_PI);
      const float pos = angle / float(CV_PI) * kEdgeBins - 0.5f;
      const int lower = int(std::floor(pos));
      const float frac = pos - float(lower);
      const int b0 = (lower + kEdgeBins) % kEdgeBins, b1 = (lower + 1) % kEdgeBins;
      const float cy = (float(y) + 0.5f) / float(cell) - 0.5f, cx = (float(x) + 0.5f) / float(cell) - 0.5f;
      const int y0 = int(std::floor(cy)), x0 = int(std::floor(cx));
      const float fy = cy - float(y0), fx = cx - float(x0);
      for (int dy2 = 0; dy2 < 2; ++dy2) {
        const int row = y0 + dy2;
        if (row < 0 || row >= kEdgeCells) continue;
        for (int dx2 = 0; dx2 < 2; ++dx2) {
          const int col = x0 + dx2;
          if (col < 0 || col >= kEdgeCells) continue;
          const float w = (dy2 ? fy : 1 - fy) * (dx2 ? fx : 1 - fx) * magnitude;
          float* bins = edges + std::size_t((row * kEdgeCells + col) * kEdgeBins);
          bins[b0] += w * (1 - frac);
          bins[b1] += w * frac;
        }
      }
    }
  }
}

// Global character: brightness, contrast, fineness of detail, colourfulness (from the colour layout
// already in `out`).
void globalCharacter(const cv::Mat& luma, const cv::Mat& blurred, float* out) {
  cv::Scalar lumaMean, lumaSpread;
  cv::meanStdDev(luma, lumaMean, lumaSpread);
  const double fine = cv::norm(luma - blurred, cv::NORM_L2) / 64.0;
  float* global = out + kGlobalOffset;
  global[0] = float(lumaMean[0] / 255.0);
  global[1] = float(std::log1p(lumaSpread[0]) / std::log(128.0));
  global[2] = float(std::log1p(fine) / std::log(64.0));
  double colour = 0;
  for (std::size_t i = kColourOffset; i < kEdgeOffset; ++i) colour += std::abs(out[i]);
  global[3] = float(colour / double(kEdgeOffset - kColourOffset));
}

}  // namespace

FeaturePrint featurePrint(const Bitmap& image) {
  FeaturePrint print;
  float* out = print.values.data();

  cv::Mat rgb = rgbMat(image);
  cv::Mat medium, small;
  cv::resize(rgb, medium, cv::Size(256, 256), 0, 0, cv::INTER_AREA);
  cv::resize(medium, small, cv::Size(64, 64), 0, 0, cv::INTER_AREA);
  bandEnergies(medium, out + kBandOffset);
  small.convertTo(small, CV_32FC3);
  std::vector<cv::Mat> ch;
  cv::split(small, ch);
  cv::Mat luma = 0.299f * ch[0] + 0.587f * ch[1] + 0.114f * ch[2];

  lumaLayout(luma, out + kLayoutOffset);
  colourLayout(ch, out + kColourOffset);
  cv::Mat blurred;
  cv::GaussianBlur(luma, blurred, cv::Size(5, 5), 1.0);
  float* edges = out + kEdgeOffset;
  edgeDirections(blurred, edges);
  globalCharacter(luma, blurred, out);
  normalise(edges, kEdgeCells * kEdgeCells * kEdgeBins);
  for (std::size_t i = 0; i < std::size_t(kEdgeCells * kEdgeCells * kEdgeBins); ++i)
    edges[i] = std::sqrt(edges[i]);

  // The weights and the scale go into the stored values, so that the distance is plain Euclidean.
  auto weigh = [&](std::size_t from, std::size_t to, float weight) {
    const float factor = kScale * std::sqrt(weight);
    for (std::size_t i = from; i < to; ++i) out[i] *= factor;
  };
  weigh(kLayoutOffset, kColourOffset, kLayoutWeight);
  weigh(kColourOffset, kEdgeOffset, kColourWeight);
  weigh(kEdgeOffset, kGlobalOffset, kEdgeWeight);
  weigh(kGlobalOffset, kBandOffset, kGlobalWeight);
  weigh(kBandOffset, FeaturePrint::kSize, kBandWeight);
  return print;
}

float printDistance(const FeaturePrint& a, const FeaturePrint& b) {
  // Eight running sums, so that the loop vectorises without reordering any one sum.
  float sums[8] = {};
  static_assert(FeaturePrint::kSize % 8 == 0);
  for (std::size_t i = 0; i < FeaturePrint::kSize; i += 8) {
    for (std::size_t k = 0; k < 8; ++k) {
      const float d = a.values[i + k] - b.values[i + k];
      sums[k] += d * d;
    }
  }
  return std::sqrt(((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7])));
}

std::vector<std::uint8_t> archive(const FeaturePrint& print) {
  std::vector<std::uint8_t> bytes(sizeof kMagic + 2 + FeaturePrint::kSize * 4);
  std::memcpy(bytes.data(), kMagic, sizeof kMagic);
  bytes[4] = std::uint8_t(kVersion & 0xFF);
  bytes[5] = std::uint8_t(kVersion >> 8);
  std::uint8_t* at = bytes.data() + 6;
  for (float v : print.values) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int k = 0; k < 4; ++k) *at++ = std::uint8_t(bits >> (8 * k));
  }
  return bytes;
}

std::optional<FeaturePrint> restore(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != sizeof kMagic + 2 + FeaturePrint::kSize * 4) return std::nullopt;
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  if ((bytes[4] | (bytes[5] << 8)) != kVersion) return std::nullopt;
  FeaturePrint print;
  const std::uint8_t* at = bytes.data() + 6;
  for (float& v : print.values) {
    std::uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) bits |= std::uint32_t(*at++) << (8 * k);
    v = std::bit_cast<float>(bits);
    if (!std::isfinite(v)) return std::nullopt;
  }
  return print;
}

}  // namespace tavimond::PhotoChecks::detail
