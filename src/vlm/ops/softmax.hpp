#pragma once

#include <cstdint>

namespace tavimond::vlm::ops {

// In place, in float32 with the maximum subtracted first: x[k] ← e^(x[k] − max) / Σ e^(x[j] − max).
// Returns the maximum. count must be at least 1.
float softmax(float* x, std::int64_t count);

}  // namespace tavimond::vlm::ops
