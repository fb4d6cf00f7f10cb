#include "vlm/ops/rms_norm.hpp"

#include <cmath>

namespace tavimond::vlm::ops {

void rmsNorm(const float* x, std::int64_t ldx, std::int64_t rows, std::int64_t width, const float* weight,
             float eps, float* out, std::int64_t ldo) {
  for (std::int64_t r = 0; r < rows; ++r) {
    const float* in = x + r * ldx;
    float* o = out + r * ldo;
    // Eight running sums: one chain of dependent additions would wait out the adder's latency at every
    // value (this norm runs on one thread between the parallel products of a decoding step).
    double partial[8] = {};
    std::int64_t k = 0;
    for (; k + 8 <= width; k += 8)
      for (int j = 0; j < 8; ++j) partial[j] += double(in[k + j]) * in[k + j];
    for (; k < width; ++k) partial[0] += double(in[k]) * in[k];
    double squares = 0;
    for (const double p : partial) squares += p;
    const float scale = static_cast<float>(1.0 / std::sqrt(squares / double(width) + double(eps)));
    for (k = 0; k < width; ++k) o[k] = weight[k] * (in[k] * scale);
  }
}

}  // namespace tavimond::vlm::ops
