#pragma once

#include <cstdint>

namespace tavimond::vlm::ops {

// The gated MLP activation: gate[k] ← silu(gate[k]) · up[k], silu(z) = z / (1 + e^−z), for k < count.
void siluGate(float* gate, const float* up, std::int64_t count);

}  // namespace tavimond::vlm::ops
