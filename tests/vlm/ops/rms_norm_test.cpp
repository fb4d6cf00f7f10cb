#include "vlm/ops/rms_norm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavimond::vlm::ops {
namespace {

// Against the norm computed in double, for widths around the vector lengths (the tails of the sums and of
// the masked stores), rows with a stride past their width, in place and into a separate buffer, and one
// row of zeros (eps alone keeps it finite).
TEST(RmsNorm, MatchesTheExactValueForEveryWidthInAndOutOfPlace) {
  constexpr std::int64_t kRows = 3;
  constexpr float kEps = 1e-6f;
  for (const std::int64_t width : {1, 7, 8, 9, 15, 16, 17, 128, 2051}) {
    for (const bool inPlace : {false, true}) {
      const std::int64_t ld = width + 5;
      std::vector<float> x(static_cast<std::size_t>(kRows * ld), 7.0f), weight;
      for (std::int64_t k = 0; k < width; ++k) {
        weight.push_back(0.5f + static_cast<float>(k % 5) * 0.3f);
        x[k] = static_cast<float>((k * 37 % 101) - 50) * 0.013f;
        x[ld + k] = static_cast<float>(k % 3) * 1e3f - 900.0f;
        x[2 * ld + k] = 0.0f;
      }
      const auto input = x;
      std::vector<float> separate(x.size(), -1.0f);
      float* out = inPlace ? x.data() : separate.data();
      rmsNorm(x.data(), ld, kRows, width, weight.data(), kEps, out, ld);
      for (std::int64_t r = 0; r < kRows; ++r) {
        double squares = 0;
        for (std::int64_t k = 0; k < width; ++k) squares += double(input[r * ld + k]) * input[r * ld + k];
        const double scale = 1.0 / std::sqrt(squares / double(width) + kEps);
        for (std::int64_t k = 0; k < width; ++k) {
          const double exact = weight[k] * input[r * ld + k] * scale;
          ASSERT_NEAR(out[r * ld + k], exact, 1e-6 * std::abs(exact))
              << "width " << width << ", row " << r << ", value " << k << (inPlace ? ", in place" : "");
        }
        // The gap between rows is left alone.
        for (std::int64_t k = width; k < ld; ++k)
          ASSERT_EQ(out[r * ld + k], inPlace ? 7.0f : -1.0f) << "width " << width << ", gap " << k;
      }
    }
  }
}

}  // namespace
}  // namespace tavimond::vlm::ops
