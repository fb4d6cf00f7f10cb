#include "vlm/ops/rotary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavimond::vlm::ops {
namespace {

// Against the turn computed in double, for head sizes around the vector length (the masked tail), heads
// with a stride past their size, and the gap between heads left alone.
TEST(Rotary, TurnsEveryPairForEveryHeadSize) {
  constexpr std::int64_t kHeads = 3;
  for (const std::int64_t dim : {2, 30, 32, 34, 128}) {
    const std::int64_t half = dim / 2, stride = dim + 3;
    std::vector<float> x(static_cast<std::size_t>(kHeads * stride), 9.0f), cos, sin;
    for (std::int64_t j = 0; j < half; ++j) {
      const double angle = 0.37 * static_cast<double>(j + 1);
      cos.push_back(static_cast<float>(std::cos(angle)));
      sin.push_back(static_cast<float>(std::sin(angle)));
    }
    for (std::int64_t h = 0; h < kHeads; ++h)
      for (std::int64_t k = 0; k < dim; ++k)
        x[h * stride + k] = static_cast<float>((h * 31 + k * 17) % 23 - 11) * 0.25f;
    const auto input = x;
    applyRotary(x.data(), kHeads, stride, dim, cos.data(), sin.data());
    for (std::int64_t h = 0; h < kHeads; ++h) {
      for (std::int64_t j = 0; j < half; ++j) {
        const double a = input[h * stride + j], b = input[h * stride + half + j];
        const double first = a * cos[j] - b * sin[j], second = b * cos[j] + a * sin[j];
        ASSERT_NEAR(x[h * stride + j], first, 1e-6) << "dim " << dim << ", head " << h << ", pair " << j;
        ASSERT_NEAR(x[h * stride + half + j], second, 1e-6)
            << "dim " << dim << ", head " << h << ", pair " << j;
      }
      for (std::int64_t k = dim; k < stride; ++k) ASSERT_EQ(x[h * stride + k], 9.0f) << "dim " << dim;
    }
  }
}

}  // namespace
}  // namespace tavimond::vlm::ops
