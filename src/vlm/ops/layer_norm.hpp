#pragma once

#include <cstdint>

namespace tavimond::vlm::ops {

// out = (x − mean) / sqrt(var + eps) ⊙ weight + bias over rows of `width` values, in float32. out may be x.
void layerNorm(const float* x, std::int64_t ldx, std::int64_t rows, std::int64_t width, const float* weight,
               const float* bias, float eps, float* out, std::int64_t ldo);

}  // namespace tavimond::vlm::ops
