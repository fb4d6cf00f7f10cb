#include "vlm/ops/gelu.hpp"

#include <cmath>

namespace tavimond::vlm::ops {

void geluTanh(float* x, std::int64_t count) {
  constexpr float kScale = 0.7978845608028654f;  // √(2/π)
  for (std::int64_t i = 0; i < count; ++i) {
    const float v = x[i];
    x[i] = 0.5f * v * (1.0f + std::tanh(kScale * (v + 0.044715f * v * v * v)));
  }
}

void geluErf(float* x, std::int64_t count) {
  constexpr float kInverseSqrt2 = 0.7071067811865476f;
  for (std::int64_t i = 0; i < count; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * kInverseSqrt2));
}

}  // namespace tavimond::vlm::ops
