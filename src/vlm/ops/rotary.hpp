#pragma once

// Rotary position embedding in the rotate-half form: dimension j of a head is paired with j + d/2 and the
// pair is turned by angle a_j. The caller builds the angles (one per pair), so the same rotation serves
// the decoder's three-component positions and the vision tower's row/column positions.

#include <cstdint>

namespace tavimond::vlm::ops {

// For each of `heads` heads of `headDim` values, `headStride` floats apart, starting at x:
// x'[j] = x[j]·cos[j] − x[j+d/2]·sin[j], x'[j+d/2] = x[j+d/2]·cos[j] + x[j]·sin[j] for j < d/2.
void applyRotary(float* x, std::int64_t heads, std::int64_t headStride, std::int64_t headDim,
                 const float* cos, const float* sin);

}  // namespace tavimond::vlm::ops
