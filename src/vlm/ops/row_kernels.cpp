#include "vlm/ops/row_kernels.hpp"

// GCC 12 reports the deliberately undefined lanes inside its own AVX-512 helpers as uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <algorithm>

namespace tavimond::vlm::ops::detail {
namespace {

void dotsPortable(const float* q, std::int64_t heads, const float* rows, std::int64_t ld, std::int64_t count,
                  std::int64_t dim, float scale, float* out, std::int64_t ldo) {
  for (std::int64_t h = 0; h < heads; ++h) {
    for (std::int64_t t = 0; t < count; ++t) {
      const float* row = rows + t * ld;
      float sum = 0;
      for (std::int64_t k = 0; k < dim; ++k) sum += q[h * dim + k] * row[k];
      out[h * ldo + t] = sum * scale;
    }
  }
}

void weightedSumPortable(const float* weights, std::int64_t ldw, std::int64_t heads, const float* rows,
                         std::int64_t ld, std::int64_t count, std::int64_t dim, float* out) {
  for (std::int64_t h = 0; h < heads; ++h) {
    float* o = out + h * dim;
    for (std::int64_t k = 0; k < dim; ++k) o[k] = 0;
    for (std::int64_t t = 0; t < count; ++t) {
      const float* row = rows + t * ld;
      const float w = weights[h * ldw + t];
      for (std::int64_t k = 0; k < dim; ++k) o[k] += w * row[k];
    }
  }
}

// Key and value rows of one head follow each other in a cache, but a row is only a few cache lines: the
// rows this far ahead are asked for, so that the next ones are on their way while these are summed.
constexpr std::int64_t kPrefetchBytes = 4096;

__attribute__((target("avx512f"), always_inline)) inline void prefetchRow(const float* row, std::int64_t dim) {
  const auto* ahead = reinterpret_cast<const char*>(row) + kPrefetchBytes;
  for (std::int64_t offset = 0; offset < dim * 4; offset += 64) _mm_prefetch(ahead + offset, _MM_HINT_T0);
}

// dim is a multiple of 16. H query heads meet each key row while it is in registers.
template <int H>
__attribute__((target("avx512f"))) void dotsAvx512(const float* q, const float* rows, std::int64_t ld,
                                                   std::int64_t count, std::int64_t dim, float scale, float* out,
                                                   std::int64_t ldo) {
  for (std::int64_t t = 0; t < count; ++t) {
    const float* row = rows + t * ld;
    prefetchRow(row, dim);
    __m512 acc[H];
#pragma GCC unroll 4
    for (int h = 0; h < H; ++h) acc[h] = _mm512_setzero_ps();
    for (std::int64_t k = 0; k < dim; k += 16) {
      const __m512 key = _mm512_loadu_ps(row + k);
#pragma GCC unroll 4
      for (int h = 0; h < H; ++h) acc[h] = _mm512_fmadd_ps(_mm512_loadu_ps(q + h * dim + k), key, acc[h]);
    }
#pragma GCC unroll 4
    for (int h = 0; h < H; ++h) out[h * ldo + t] = _mm512_reduce_add_ps(acc[h]) * scale;
  }
}

__attribute__((target("avx512f"))) void dotsAvx512Heads(const float* q, std::int64_t heads, const float* rows,
                                                        std::int64_t ld, std::int64_t count, std::int64_t dim,
                                                        float scale, float* out, std::int64_t ldo) {
  std::int64_t h = 0;
  for (; h + 4 <= heads; h += 4) dotsAvx512<4>(q + h * dim, rows, ld, count, dim, scale, out + h * ldo, ldo);
  for (; h + 2 <= heads; h += 2) dotsAvx512<2>(q + h * dim, rows, ld, count, dim, scale, out + h * ldo, ldo);
  for (; h < heads; ++h) dotsAvx512<1>(q + h * dim, rows, ld, count, dim, scale, out + h * ldo, ldo);
}

// H heads share each value row; V vectors (16 values each) of every head's sum from `base` on stay in
// registers across all rows.
template <int H, int V>
__attribute__((target("avx512f"))) void weightedSumAvx512(const float* weights, std::int64_t ldw, const float* rows,
                                                          std::int64_t ld, std::int64_t count, std::int64_t dim,
                                                          std::int64_t base, float* out) {
  __m512 acc[H][V];
#pragma GCC unroll 4
  for (int h = 0; h < H; ++h)
#pragma GCC unroll 4
    for (int i = 0; i < V; ++i) acc[h][i] = _mm512_setzero_ps();
  for (std::int64_t t = 0; t < count; ++t) {
    const float* row = rows + t * ld + base;
    if (base == 0) prefetchRow(rows + t * ld, dim);
    __m512 w[H];
#pragma GCC unroll 4
    for (int h = 0; h < H; ++h) w[h] = _mm512_set1_ps(weights[h * ldw + t]);
#pragma GCC unroll 4
    for (int i = 0; i < V; ++i) {
      const __m512 value = _mm512_loadu_ps(row + 16 * i);
#pragma GCC unroll 4
      for (int h = 0; h < H; ++h) acc[h][i] = _mm512_fmadd_ps(w[h], value, acc[h][i]);
    }
  }
#pragma GCC unroll 4
  for (int h = 0; h < H; ++h)
#pragma GCC unroll 4
    for (int i = 0; i < V; ++i) _mm512_storeu_ps(out + h * dim + base + 16 * i, acc[h][i]);
}

// dim is a multiple of 16: blocks of 64 values, then what is left.
template <int H>
__attribute__((target("avx512f"))) void weightedSumAvx512Block(const float* weights, std::int64_t ldw, const float* rows,
                                                               std::int64_t ld, std::int64_t count, std::int64_t dim,
                                                               float* out) {
  std::int64_t base = 0;
  for (; base + 64 <= dim; base += 64) weightedSumAvx512<H, 4>(weights, ldw, rows, ld, count, dim, base, out);
  switch ((dim - base) / 16) {
    case 3: return weightedSumAvx512<H, 3>(weights, ldw, rows, ld, count, dim, base, out);
    case 2: return weightedSumAvx512<H, 2>(weights, ldw, rows, ld, count, dim, base, out);
    case 1: return weightedSumAvx512<H, 1>(weights, ldw, rows, ld, count, dim, base, out);
    default: return;
  }
}

__attribute__((target("avx512f"))) void weightedSumAvx512Heads(const float* weights, std::int64_t ldw, std::int64_t heads,
                                                               const float* rows, std::int64_t ld, std::int64_t count,
                                                               std::int64_t dim, float* out) {
  std::int64_t h = 0;
  for (; h + 4 <= heads; h += 4) weightedSumAvx512Block<4>(weights + h * ldw, ldw, rows, ld, count, dim, out + h * dim);
  for (; h + 2 <= heads; h += 2) weightedSumAvx512Block<2>(weights + h * ldw, ldw, rows, ld, count, dim, out + h * dim);
  for (; h < heads; ++h) weightedSumAvx512Block<1>(weights + h * ldw, ldw, rows, ld, count, dim, out + h * dim);
}

constexpr RowKernels kPortable{dotsPortable, weightedSumPortable};
constexpr RowKernels kAvx512{dotsAvx512Heads, weightedSumAvx512Heads};

}  // namespace

const RowKernels& rowKernels(KernelIsa isa, std::int64_t dim) {
  if ((isa == KernelIsa::Avx512 || isa == KernelIsa::Avx512Bf16) && dim % 16 == 0) return kAvx512;
  return kPortable;
}

}  // namespace tavimond::vlm::ops::detail
