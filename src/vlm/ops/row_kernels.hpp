#pragma once

// The two inner loops of attention, with a vector version for each instruction-set level. Internal to ops.

#include "vlm/kernels/kernel_isa.hpp"

#include <cstdint>

namespace tavimond::vlm::ops::detail {

struct RowKernels {
  // out[t] = scale · Σ_k q[k] · rows[t·ld + k] for t < count, k < dim.
  void (*dots)(const float* q, const float* rows, std::int64_t ld, std::int64_t count, std::int64_t dim, float scale,
               float* out);
  // out[k] = Σ_t weights[t] · rows[t·ld + k] for k < dim, t < count (out is overwritten).
  void (*weightedSum)(const float* weights, const float* rows, std::int64_t ld, std::int64_t count, std::int64_t dim,
                      float* out);
};

// The kernels for rows of `dim` values at the given level (the portable ones where no vector form fits).
const RowKernels& rowKernels(KernelIsa isa, std::int64_t dim);

}  // namespace tavimond::vlm::ops::detail
