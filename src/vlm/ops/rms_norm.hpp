#pragma once

#include <cstdint>

namespace tavimond::vlm::ops {

// Root-mean-square normalisation of `rows` rows of `width` values, in float32:
// out = weight ⊙ x / sqrt(mean(x²) + eps). out may be x (in place).
void rmsNorm(const float* x, std::int64_t ldx, std::int64_t rows, std::int64_t width, const float* weight,
             float eps, float* out, std::int64_t ldo);

}  // namespace tavimond::vlm::ops
