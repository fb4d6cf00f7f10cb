#include "vlm/ops/rms_norm.hpp"

#include <cmath>

namespace tavimond::vlm::ops {

void rmsNorm(const float* x, std::int64_t ldx, std::int64_t rows, std::int64_t width, const float* weight, float eps,
             float* out, std::int64_t ldo) {
  for (std::int64_t r = 0; r < rows; ++r) {
    const float* in = x + r * ldx;
    float* o = out + r * ldo;
    double squares = 0;
    for (std::int64_t k = 0; k < width; ++k) squares += double(in[k]) * in[k];
    const float scale = static_cast<float>(1.0 / std::sqrt(squares / double(width) + double(eps)));
    for (std::int64_t k = 0; k < width; ++k) o[k] = weight[k] * (in[k] * scale);
  }
}

}  // namespace tavimond::vlm::ops
