#pragma once

// Scaled dot-product attention over float32 rows, with grouped key/value heads: query head h reads
// key/value head h / (queryHeads / kvHeads). Softmax in float32 with the maximum subtracted.
//
// Layout: row i of q holds the query heads one after another (head h at q[i·ldq + h·headDim]); k and v
// likewise with kvHeads; out like q.

#include "vlm/kernels/matmul.hpp"

#include <cstdint>

namespace tavimond::vlm::ops {

struct AttentionShape {
  std::int64_t queryHeads = 0;
  std::int64_t kvHeads = 0;
  std::int64_t headDim = 0;
};

enum class AttentionMask {
  Causal,  // the query rows are the last `rows` of the keys: row i sees keys 0 .. keyCount − rows + i
  None,    // every row sees every key (the vision tower)
};

// Throws std::invalid_argument on inconsistent sizes.
void attention(const KernelContext& context, const AttentionShape& shape, AttentionMask mask, float scale,
               const float* q, std::int64_t ldq, std::int64_t rows, const float* k, std::int64_t ldk, const float* v,
               std::int64_t ldv, std::int64_t keyCount, float* out, std::int64_t ldo);

}  // namespace tavimond::vlm::ops
