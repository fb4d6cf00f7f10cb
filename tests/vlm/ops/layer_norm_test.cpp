/*
 * Compares layer normalisation of a single row with the mean, variance and result worked out in
 * double. Each row comes from a fixed seed and is normalised twice, into a separate buffer and in
 * place on a copy, so the original input stays available for the expected values.
 */
#include "vlm/ops/layer_norm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavimond::vlm::ops {
namespace {

// Widths with and without a partial vector at the end; rows around zero, on a large common offset,
// and constant (no variance: only eps keeps it finite).
TEST(LayerNorm, MatchesTheDefinitionForEveryKindOfRow) {
  for (const std::int64_t width : {5, 37, 1024, 4096}) {
    for (const float offset : {0.0f, 1000.0f}) {
      for (const bool constant : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << "width " << width << " offset " << offset << " constant " << constant);
        std::vector<float> x(static_cast<std::size_t>(width)), weight(x.size()), bias(x.size());
        std::uint32_t state = 7;
        for (std::size_t k = 0; k < x.size(); ++k) {
          state = state * 1664525u + 1013904223u;
          // The top 24 bits of the state fit a float exactly, and the noise lies in [-2, 2): a
          // state of 2^31 gives 0.5 * 4 - 2 = 0.
          const float noise = static_cast<float>(state >> 8) / float(1 << 24) * 4.0f - 2.0f;
          x[k] = offset + (constant ? 0.5f : noise);
          weight[k] = 0.5f + static_cast<float>(k % 7) * 0.25f;
          bias[k] = static_cast<float>(k % 5) * 0.1f - 0.2f;
        }
        double mean = 0, variance = 0;
        for (const float v : x) mean += v;
        mean /= double(width);
        for (const float v : x) variance += (v - mean) * (v - mean);
        variance /= double(width);
        std::vector<float> out(x.size());
        layerNorm(x.data(), width, 1, width, weight.data(), bias.data(), 1e-6f, out.data(), width);
        auto inPlace = x;
        layerNorm(inPlace.data(), width, 1, width, weight.data(), bias.data(), 1e-6f, inPlace.data(), width);
        for (std::size_t k = 0; k < x.size(); ++k) {
          // In a constant row x[k] equals the mean, so the quotient is 0 and the expected output
          // is just bias[k].
          const double exact = (x[k] - mean) / std::sqrt(variance + 1e-6) * weight[k] + bias[k];
          ASSERT_NEAR(out[k], exact, 1e-4 * (1.0 + std::abs(exact))) << k;
          ASSERT_EQ(inPlace[k], out[k]) << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavimond::vlm::ops
