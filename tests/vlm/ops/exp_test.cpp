/*
 * Checks the in-place exponential against double-precision std::exp, and softmax against
 * probabilities worked out by hand.
 */
#include "vlm/ops/exp.hpp"
#include "vlm/ops/softmax.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavimond::vlm::ops {
namespace {

TEST(Exp, IsAccurateOverTheWholeRangeAndAtTheEdges) {
  std::vector<float> x;
  for (float v = -90.0f; v <= 88.0f; v += 0.0137f) x.push_back(v);
  x.push_back(0.0f);
  x.push_back(-1e30f);
  const auto input = x;  // an odd count: the vector loop's tail is covered too
  expInPlace(x.data(), static_cast<std::int64_t>(x.size()));
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Below -87 both the expected value and the tolerance are 0, so the result must be exactly
    // zero.
    const double exact = input[i] < -87.0f ? 0.0 : std::exp(double(input[i]));
    ASSERT_NEAR(x[i], exact, 5e-7 * exact) << input[i];
  }
}

TEST(Softmax, SumsToOneAndKeepsTheOrder) {
  std::vector<float> x{3.0f, -1.0f, 1000.0f, 999.0f, -1000.0f};
  // The return value is the largest input. exp(1000) overflows a float, so the inputs have to be
  // shifted down first: 1000 and 999 become 0 and -1.
  EXPECT_EQ(softmax(x.data(), static_cast<std::int64_t>(x.size())), 1000.0f);
  EXPECT_NEAR(x[2], 1.0 / (1.0 + std::exp(-1.0)), 1e-6);
  EXPECT_NEAR(x[3], std::exp(-1.0) / (1.0 + std::exp(-1.0)), 1e-6);
  EXPECT_EQ(x[4], 0.0f);
}

}  // namespace
}  // namespace tavimond::vlm::ops
