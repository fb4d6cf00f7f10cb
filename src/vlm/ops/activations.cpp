#include "vlm/ops/activations.hpp"

#include "vlm/ops/exp.hpp"

#include <algorithm>

namespace tavimond::vlm::ops {

void siluGate(float* gate, const float* up, std::int64_t count) {
  constexpr std::int64_t kBlock = 256;
  float negatedExp[kBlock];
  for (std::int64_t base = 0; base < count; base += kBlock) {
    const std::int64_t n = std::min(kBlock, count - base);
    for (std::int64_t k = 0; k < n; ++k) negatedExp[k] = -gate[base + k];
    expInPlace(negatedExp, n);
    for (std::int64_t k = 0; k < n; ++k)
      gate[base + k] = gate[base + k] / (1.0f + negatedExp[k]) * up[base + k];
  }
}

}  // namespace tavimond::vlm::ops
