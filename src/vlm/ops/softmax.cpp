/*
 * Normalises an array into probabilities with separate passes for shifting, exponentials, summing
 * and scaling.
 */
#include "vlm/ops/softmax.hpp"

#include "vlm/ops/exp.hpp"

#include <algorithm>

namespace tavimond::vlm::ops {

float softmax(float* x, std::int64_t count) {
  const float max = *std::max_element(x, x + count);
  for (std::int64_t k = 0; k < count; ++k) x[k] -= max;
  expInPlace(x, count);
  // For finite input the maximum's own term is e^0 = 1, so the sum cannot be zero.
  double sum = 0;
  for (std::int64_t k = 0; k < count; ++k) sum += x[k];
  const float inverse = static_cast<float>(1.0 / sum);
  for (std::int64_t k = 0; k < count; ++k) x[k] *= inverse;
  return max;
}

}  // namespace tavimond::vlm::ops
