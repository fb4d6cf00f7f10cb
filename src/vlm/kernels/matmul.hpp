#pragma once

// Matrix products of weights with float32 activations: y = x · Wᵀ for m activation rows at once.
// m = 1 is the decoding case (memory-bound: the kernels stream the weights once); larger m is prefill and
// the vision tower (compute-bound: the kernels block for the caches).
//
// Accuracy, against dequantizing W to float and summing in double (S = Σ_k |x[i][k]| · |ŵ[n][k]|; kernels
// that apply a 4-bit group's scale and bias separately are bounded by the larger
// S_q = Σ_k |x[i][k]| · (|scale_g| · q[n][k] + |bias_g|), q the codes, g the group of k):
// - Portable, Avx2, Avx512: products and sums in float32, |error| <= 2e-5 · S for k up to 16384
//   (Portable with 4-bit weights: 2e-5 · S_q).
// - Avx512Bf16, bf16 weights, m >= kBf16ActivationMinRows: activations are rounded to bf16 and multiplied
//   with bf16 dot products summed in float32: |error| <= 2^-8 · S.
// - Avx512Bf16, 4-bit weights (prefill and decoding alike): activations are rounded to int8 per group of 64
//   (step max|x_g| / 127, each value moved by at most step / 2) and multiplied with the codes exactly in
//   integers; scale and bias meet the same rounded activations, applied per group in float32 (2^-20 covers
//   the float32 step):
//   |error| <= 2e-5 · S_q + (1/254 + 2^-20) · Σ_g max_{k in g}|x[i][k]| · Σ_{k in g}|ŵ[n][k]|.
// - Avx512Bf16, bf16 weights with m < kBf16ActivationMinRows, and float32 weights: as Avx512.
//
// Layout: x[i][k] at x[i·ldx + k], y[i][n] at y[i·ldy + n]. y must not overlap x or the weights.
// Invalid sizes throw std::invalid_argument.

#include "vlm/kernels/kernel_isa.hpp"
#include "vlm/weights/tensor_views.hpp"

#include <cstdint>
#include <functional>
#include <span>

namespace tavimond::vlm {

class ThreadPool;
class ScratchPool;

struct KernelContext {
  ThreadPool* threads = nullptr;    // nullptr: everything on the calling thread
  ScratchPool* scratch = nullptr;   // nullptr: temporary buffers come from the heap
  KernelIsa isa = bestKernelIsa();  // must be supported by this CPU
};

inline constexpr std::int64_t kBf16ActivationMinRows = 4;

// y[i][n] = Σ_k x[i][k] · ŵ[n][k] for i < m, n < w.rows, k < w.cols (ŵ: the dequantized 4-bit weight).
void matmulQuantized(const KernelContext& context, const QuantizedMatrix& w, const float* x, std::int64_t ldx,
                     std::int64_t m, float* y, std::int64_t ldy);

// One of several products that share their input: y[i][n] at y[i·ldy + n]. With `accumulate` the product
// is added to what y holds (a residual sum), each element rounded once more, as a separate addition would.
struct QuantizedOutput {
  const QuantizedMatrix* w = nullptr;
  float* y = nullptr;
  std::int64_t ldy = 0;
  bool accumulate = false;
};

// matmulQuantized for each output, all with the same input x (every w has x's column count). When
// decoding, the products run as one parallel loop (one hand-off to the threads instead of one each).
void matmulQuantizedMany(const KernelContext& context, std::span<const QuantizedOutput> outputs,
                         const float* x, std::int64_t ldx, std::int64_t m);

// Decoding (m < kBf16ActivationMinRows): asks the context's threads to prefetch, once they are done with
// the coming parallel loop, the start of what each of them will read first in matmulQuantizedMany over
// `outputs` after it (ThreadPool::warmAfterNextLoop). Where the decoding products are not split among the
// threads this way, or there is no pool, it does nothing. Only speed changes.
void warmDecodingProducts(const KernelContext& context, std::span<const QuantizedOutput> outputs);

// Whether matmulQuantizedMany adds the products of accumulating outputs for m rows straight into y, as
// each part of it is finished; where it does not, it makes each such product in a temporary buffer of m
// rows first (callers that have free rows of their own may prefer to use them).
bool matmulQuantizedAddsInPlace(const KernelContext& context, std::int64_t m);

// Combines two products of the same input element by element: combine(into, with, count) sets
// into[j] from into[j] and with[j] for j < count (a gated activation, silu(into) · with, in place).
using RowCombine = void (*)(float* into, const float* with, std::int64_t count);

// y = x · firstᵀ, then combine(y's row part, the same part of x · secondᵀ, its length) over each part of
// each row once. first and second have the same shape. Where the product rounds activations to int8
// (matmulQuantizedAddsInPlace), the second product is never stored whole: each part of it is made next to
// the same part of the first, while the activations and weights are in cache. Values as from
// matmulQuantizedMany with the two outputs, then combine over whole rows.
void matmulQuantizedCombined(const KernelContext& context, const QuantizedMatrix& first,
                             const QuantizedMatrix& second, RowCombine combine, const float* x,
                             std::int64_t ldx, std::int64_t m, float* y, std::int64_t ldy);

// y[i][n] = Σ_k x[i][k] · w[n][k] for i < m, n < w.rows, k < w.cols, w in bf16.
void matmulBf16(const KernelContext& context, const Bf16Matrix& w, const float* x, std::int64_t ldx,
                std::int64_t m, float* y, std::int64_t ldy);

// Work on a finished part of a product's output while it is still in cache (a bias, an activation, a
// residual sum): called with (rowBegin, rowEnd, colBegin, colEnd) once for each part of a partition of
// y's rows [0, m) by columns [0, n), once every sum of that part is final, possibly on several threads
// at once. It may change those elements of y and whatever else no other part touches.
using OutputEpilogue = std::function<void(std::int64_t, std::int64_t, std::int64_t, std::int64_t)>;

// matmulBf16, then `epilogue` over the whole of y, part by part.
void matmulBf16(const KernelContext& context, const Bf16Matrix& w, const float* x, std::int64_t ldx,
                std::int64_t m, float* y, std::int64_t ldy, const OutputEpilogue& epilogue);

// y[i][j] = Σ_k x[i][k] · w[j][k] for i < m, j < n, k < depth, everything float32 (attention scores and
// other products of two activations). w rows are ldw floats apart.
void matmulF32(const KernelContext& context, const float* w, std::int64_t ldw, std::int64_t n,
               std::int64_t depth, const float* x, std::int64_t ldx, std::int64_t m, float* y,
               std::int64_t ldy);

}  // namespace tavimond::vlm
