#pragma once

// The two inner loops of attention by rows, with a vector version for each instruction-set level. They
// take every query head of a key/value group at once, so that each key and value row is read once for all
// of them. Internal to ops.

#include "vlm/kernels/kernel_isa.hpp"

#include <cstdint>

namespace tavimond::vlm::ops::detail {

// Row is float (float32 rows) or std::uint16_t (half-precision rows).
template <typename Row>
struct RowKernels {
  // out[h·ldo + t] = scale · Σ_k q[h·dim + k] · rows[t·ld + k] for h < heads, t < count, k < dim.
  void (*dots)(const float* q, std::int64_t heads, const Row* rows, std::int64_t ld, std::int64_t count,
               std::int64_t dim, float scale, float* out, std::int64_t ldo);
  // out[h·dim + k] = Σ_t weights[h·ldw + t] · rows[t·ld + k] for h < heads, k < dim, t < count (out is
  // overwritten).
  void (*weightedSum)(const float* weights, std::int64_t ldw, std::int64_t heads, const Row* rows,
                      std::int64_t ld, std::int64_t count, std::int64_t dim, float* out);
};

// The kernels for rows of `dim` values at the given level (the portable ones where no vector form fits).
template <typename Row>
const RowKernels<Row>& rowKernels(KernelIsa isa, std::int64_t dim);

}  // namespace tavimond::vlm::ops::detail
