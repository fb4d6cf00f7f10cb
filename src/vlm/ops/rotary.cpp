#include "vlm/ops/rotary.hpp"

namespace tavimond::vlm::ops {

void applyRotary(float* x, std::int64_t heads, std::int64_t headStride, std::int64_t headDim,
                 const float* cos, const float* sin) {
  const std::int64_t half = headDim / 2;
  for (std::int64_t h = 0; h < heads; ++h) {
    float* first = x + h * headStride;
    float* second = first + half;
    for (std::int64_t j = 0; j < half; ++j) {
      const float a = first[j];
      const float b = second[j];
      first[j] = a * cos[j] - b * sin[j];
      second[j] = b * cos[j] + a * sin[j];
    }
  }
}

}  // namespace tavimond::vlm::ops
