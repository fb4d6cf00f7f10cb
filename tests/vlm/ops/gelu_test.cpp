#include "vlm/ops/gelu.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavimond::vlm::ops {
namespace {

// 0.5·x·(1 + tanh(u)) written as x·σ(2u), which keeps its digits in double where 1 + tanh(u) cancels.
double exactGeluTanh(double x) {
  const double u = std::sqrt(2.0 / M_PI) * (x + 0.044715 * x * x * x);
  return x / (1.0 + std::exp(-2.0 * u));
}

double exactGeluErf(double x) { return 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0))); }

// Far more values than one chunk of the vector path, and an odd count, so chunk edges and tails are
// covered; the tails of the range are where 1 + tanh cancels.
TEST(Gelu, BothFormsMatchTheirDefinitionsOverTheRange) {
  std::vector<float> input;
  for (float v = -12.0f; v <= 12.0f; v += 0.00731f) input.push_back(v);
  for (const float v : {0.0f, -0.0f, 1e-30f, -1e-30f, 40.0f, -40.0f, 1e4f}) input.push_back(v);
  auto tanhForm = input;
  auto erfForm = input;
  geluTanh(tanhForm.data(), static_cast<std::int64_t>(tanhForm.size()));
  geluErf(erfForm.data(), static_cast<std::int64_t>(erfForm.size()));
  for (std::size_t i = 0; i < input.size(); ++i) {
    const double tanhExact = exactGeluTanh(input[i]);
    const double erfExact = exactGeluErf(input[i]);
    // The exponent's own rounding (up to about 88 · 2⁻²³) bounds the tanh form's relative error; the
    // erf form loses up to one float step of 1 + erf where it cancels.
    ASSERT_NEAR(tanhForm[i], tanhExact, 2e-5 * std::abs(tanhExact) + 1e-30) << input[i];
    ASSERT_NEAR(erfForm[i], erfExact, 2e-6 * std::abs(erfExact) + 5e-7) << input[i];
  }
}

}  // namespace
}  // namespace tavimond::vlm::ops
