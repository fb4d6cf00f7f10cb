#pragma once

// Scaled dot-product attention over float32 rows, with grouped key/value heads: query head h reads
// key/value head h / (queryHeads / kvHeads). Softmax in float32 with the maximum subtracted.
//
// Layout: row i of q holds the query heads one after another (head h at q[i·ldq + h·headDim]); out
// likewise. Keys and values are addressed by head and row separately, so that a cache can keep each
// head's rows contiguous (what decoding wants: one head's keys stream from memory in one run) while the
// vision tower reads them straight out of its fused q/k/v rows.
//
// Many query rows (prefill, the vision tower) go through tiles of keys with an online softmax: memory
// stays a few tiles whatever the number of keys, and each tile of keys and values is read once for all
// the query heads of its group. A single row (decoding) goes one row of scores at a time.
//
// attention() multiplies and sums in float32 on every level, Avx512Bf16 too. Queries and keys rounded to
// bf16 would put errors of about 2^-8 · Σ|q·k| into the scores, which the exponential turns into relative
// errors of the probabilities of that size times the score (tens in the text model): far past the 1e-5
// of the exact result that the tests hold every level to for inputs of unit scale. attentionBf16() is
// the exception, for a caller whose results are held to the bf16 tier anyway.

#include "vlm/kernels/matmul.hpp"

#include <cstdint>
#include <span>

namespace tavimond::vlm::ops {

struct AttentionShape {
  std::int64_t queryHeads = 0;
  std::int64_t kvHeads = 0;
  std::int64_t headDim = 0;
};

// Key t of head g at keys[g·headStride + t·rowStride], its value at values[g·headStride + t·rowStride]:
// float32 rows, or, where halfKeys and halfValues are set instead, half-precision rows (a compact cache).
struct KeyValueView {
  const float* keys = nullptr;
  const float* values = nullptr;
  std::int64_t rowStride = 0;
  std::int64_t headStride = 0;
  const std::uint16_t* halfKeys = nullptr;
  const std::uint16_t* halfValues = nullptr;

  bool half() const { return halfKeys != nullptr; }
};

enum class AttentionMask {
  causal,  // the query rows are the last `rows` of the keys: row i sees keys 0 .. keyCount − rows + i
  none,    // every row sees every key (the vision tower)
};

// Throws std::invalid_argument on inconsistent sizes.
void attention(const KernelContext& context, const AttentionShape& shape, AttentionMask mask, float scale,
               const float* q, std::int64_t ldq, std::int64_t rows, const KeyValueView& kv,
               std::int64_t keyCount, float* out, std::int64_t ldo);

// attention() for a caller that takes the bf16 tier (the vision tower, whose products are bf16 already).
// On the Avx512Bf16 level, where attention() would use tiles over float32 keys and values with a head
// size that is a multiple of 16, the scaled queries, the keys, the probabilities and the values are
// rounded to bf16 (relative error 2^-9 each) and multiplied with bf16 dot products summed in float32:
// a score moves by up to 2^-8 · scale · Σ_d |q_d · k_d|, and the output by the resulting change of the
// probabilities plus 2^-8 · Σ_t p_t · |v_t|. Everything else, and every other level, as attention().
// The keys and values rounded to bf16 take kvHeads · (keyCount + 1) · headDim 32-bit words: in `space`
// when it is that large (memory the caller has free meanwhile), else from the context's scratch pool.
void attentionBf16(const KernelContext& context, const AttentionShape& shape, AttentionMask mask, float scale,
                   const float* q, std::int64_t ldq, std::int64_t rows, const KeyValueView& kv,
                   std::int64_t keyCount, float* out, std::int64_t ldo, std::span<std::uint32_t> space = {});

}  // namespace tavimond::vlm::ops
