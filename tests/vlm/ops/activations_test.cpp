#include "vlm/ops/activations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavimond::vlm::ops {
namespace {

// Against silu computed in double: counts around the vector width (the masked tail), and gates far out on
// both sides, where e^−z saturates.
TEST(SiluGate, MatchesTheExactValueForEveryCountAndRange) {
  for (const std::int64_t count : {1, 15, 16, 17, 301}) {
    std::vector<float> gate, up;
    for (std::int64_t k = 0; k < count; ++k) {
      gate.push_back(static_cast<float>((k * 37 % 200) - 100) * 0.9f);
      up.push_back(0.5f + static_cast<float>(k % 7) * 0.25f);
    }
    const auto input = gate;
    siluGate(gate.data(), up.data(), count);
    for (std::int64_t k = 0; k < count; ++k) {
      const double z = input[k];
      const double exact = z / (1.0 + std::exp(-z)) * up[k];
      ASSERT_NEAR(gate[k], exact, 1e-6 * std::abs(exact) + 1e-30) << "count " << count << ", z " << z;
    }
  }
}

}  // namespace
}  // namespace tavimond::vlm::ops
