#include "vlm/ops/layer_norm.hpp"

#include <cmath>

namespace tavimond::vlm::ops {

void layerNorm(const float* x, std::int64_t ldx, std::int64_t rows, std::int64_t width, const float* weight,
               const float* bias, float eps, float* out, std::int64_t ldo) {
  for (std::int64_t r = 0; r < rows; ++r) {
    const float* in = x + r * ldx;
    float* o = out + r * ldo;
    // Two passes in double: the mean first, so the variance does not lose digits to a large mean.
    double sum = 0;
    for (std::int64_t k = 0; k < width; ++k) sum += in[k];
    const double mean = sum / static_cast<double>(width);
    double squares = 0;
    for (std::int64_t k = 0; k < width; ++k) squares += (in[k] - mean) * (in[k] - mean);
    const auto inverse = static_cast<float>(1.0 / std::sqrt(squares / static_cast<double>(width) + eps));
    const auto m = static_cast<float>(mean);
    for (std::int64_t k = 0; k < width; ++k) o[k] = (in[k] - m) * inverse * weight[k] + bias[k];
  }
}

}  // namespace tavimond::vlm::ops
