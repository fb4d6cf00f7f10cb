#include "vlm/ops/gelu.hpp"

#include "vlm/ops/exp.hpp"

#include <algorithm>
#include <cmath>

namespace tavimond::vlm::ops {

// 0.5·x·(1 + tanh(u)) = x·σ(2u) = x / (1 + e^(−2u)): one exponential in place of a tanh, taken a chunk
// at a time by the vectorised exponential. Exact in form, and without the cancellation of 1 + tanh(u)
// for large negative x.
void geluTanh(float* x, std::int64_t count) {
  constexpr float kScale = -2.0f * 0.7978845608028654f;  // −2·√(2/π)
  constexpr std::int64_t kChunk = 256;
  float e[kChunk];
  for (std::int64_t start = 0; start < count; start += kChunk) {
    const std::int64_t n = std::min(kChunk, count - start);
    float* v = x + start;
    for (std::int64_t i = 0; i < n; ++i) e[i] = kScale * (v[i] + 0.044715f * v[i] * v[i] * v[i]);
    expInPlace(e, n);
    for (std::int64_t i = 0; i < n; ++i) v[i] = v[i] / (1.0f + e[i]);
  }
}

void geluErf(float* x, std::int64_t count) {
  constexpr float kInverseSqrt2 = 0.7071067811865476f;
  for (std::int64_t i = 0; i < count; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * kInverseSqrt2));
}

}  // namespace tavimond::vlm::ops
