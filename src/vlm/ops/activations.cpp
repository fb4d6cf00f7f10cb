#include "vlm/ops/activations.hpp"

#include <cmath>

namespace tavimond::vlm::ops {

void siluGate(float* gate, const float* up, std::int64_t count) {
  for (std::int64_t k = 0; k < count; ++k) {
    const float z = gate[k];
    gate[k] = z / (1.0f + std::exp(-z)) * up[k];
  }
}

}  // namespace tavimond::vlm::ops
