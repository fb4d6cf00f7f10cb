#include "vlm/ops/half_float.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavimond::vlm {
namespace {

// Every half value goes to float and back unchanged, except that infinities saturate and NaNs become
// NaNs of their sign; the vector path gives the scalar one's results.
TEST(HalfFloat, EveryHalfRoundTrips) {
  std::vector<std::uint16_t> halves(65536);
  for (std::uint32_t h = 0; h < 65536; ++h) halves[h] = static_cast<std::uint16_t>(h);
  std::vector<float> floats(halves.size());
  halfToFloat(halves.data(), floats.data(), static_cast<std::int64_t>(halves.size()));
  std::vector<std::uint16_t> back(halves.size());
  floatToHalf(floats.data(), back.data(), static_cast<std::int64_t>(floats.size()));
  for (std::uint32_t h = 0; h < 65536; ++h) {
    SCOPED_TRACE(h);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(floats[h]), std::bit_cast<std::uint32_t>(halfToFloat(halves[h])));
    const std::uint32_t magnitude = h & 0x7fffu;
    const auto sign = static_cast<std::uint16_t>(h & 0x8000u);
    if (magnitude > 0x7c00u) {
      ASSERT_GT(back[h] & 0x7fffu, 0x7c00u);
      ASSERT_GT(floatToHalf(floats[h]) & 0x7fffu, 0x7c00u);
      ASSERT_EQ(back[h] & 0x8000u, sign);
      continue;
    }
    const std::uint16_t expected = magnitude == 0x7c00u ? sign | 0x7bffu : h;
    ASSERT_EQ(back[h], expected);
    ASSERT_EQ(floatToHalf(floats[h]), expected);
  }
  EXPECT_EQ(halfToFloat(std::uint16_t{0x3c00}), 1.0f);
  EXPECT_EQ(halfToFloat(std::uint16_t{0x0001}), 0x1p-24f);
}

// Rounding to nearest with ties to even at the edges: normal, subnormal, the largest half, overflow.
TEST(HalfFloat, RoundsToNearestEvenAndSaturates) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float value;
    std::uint16_t half;
  } cases[] = {
      {1.0f + 0x1p-11f, 0x3c00},             // a tie below: to the even 1.0
      {1.0f + 3 * 0x1p-11f, 0x3c02},         // a tie above an odd mantissa: up to even
      {1.0f + 0x1p-11f + 0x1p-20f, 0x3c01},  // past the tie
      {0x1p-25f, 0x0000},                    // half the smallest subnormal: to even zero
      {3 * 0x1p-25f, 0x0002},                // 1.5 units: to even 2
      {0x1p-14f - 0x1p-25f, 0x0400},         // rounds up into the smallest normal
      {65504.0f, 0x7bff},
      {65519.0f, 0x7bff},  // rounds down to the largest half
      {65520.0f, 0x7bff},  // would round to infinity: saturates
      {1e9f, 0x7bff},
      {-1e9f, 0xfbff},
      {inf, 0x7bff},
      {-inf, 0xfbff},
      {-0.0f, 0x8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(floatToHalf(c.value), c.half);
    // The same value in a vector's worth of lanes takes the vector path.
    const std::vector<float> lanes(16, c.value);
    std::vector<std::uint16_t> out(16);
    floatToHalf(lanes.data(), out.data(), 16);
    EXPECT_EQ(out[7], c.half);
  }
  std::vector<std::uint16_t> nan(16);
  const std::vector<float> nans(16, std::nanf(""));
  floatToHalf(nans.data(), nan.data(), 16);
  EXPECT_TRUE(std::isnan(halfToFloat(nan[0])));
  EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::nanf("")))));
}

}  // namespace
}  // namespace tavimond::vlm
