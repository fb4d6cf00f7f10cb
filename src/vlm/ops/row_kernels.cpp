#include "vlm/ops/row_kernels.hpp"

// GCC 12 reports the deliberately undefined lanes inside its own AVX-512 helpers as uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

namespace tavimond::vlm::ops::detail {
namespace {

void dotsPortable(const float* q, const float* rows, std::int64_t ld, std::int64_t count, std::int64_t dim, float scale,
                  float* out) {
  for (std::int64_t t = 0; t < count; ++t) {
    const float* row = rows + t * ld;
    float sum = 0;
    for (std::int64_t k = 0; k < dim; ++k) sum += q[k] * row[k];
    out[t] = sum * scale;
  }
}

void weightedSumPortable(const float* weights, const float* rows, std::int64_t ld, std::int64_t count, std::int64_t dim,
                         float* out) {
  for (std::int64_t k = 0; k < dim; ++k) out[k] = 0;
  for (std::int64_t t = 0; t < count; ++t) {
    const float* row = rows + t * ld;
    const float w = weights[t];
    for (std::int64_t k = 0; k < dim; ++k) out[k] += w * row[k];
  }
}

// dim is a multiple of 16.
__attribute__((target("avx512f"))) void dotsAvx512(const float* q, const float* rows, std::int64_t ld,
                                                    std::int64_t count, std::int64_t dim, float scale, float* out) {
  for (std::int64_t t = 0; t < count; ++t) {
    const float* row = rows + t * ld;
    __m512 a = _mm512_setzero_ps();
    __m512 b = _mm512_setzero_ps();
    std::int64_t k = 0;
    for (; k + 32 <= dim; k += 32) {
      a = _mm512_fmadd_ps(_mm512_loadu_ps(q + k), _mm512_loadu_ps(row + k), a);
      b = _mm512_fmadd_ps(_mm512_loadu_ps(q + k + 16), _mm512_loadu_ps(row + k + 16), b);
    }
    if (k < dim) a = _mm512_fmadd_ps(_mm512_loadu_ps(q + k), _mm512_loadu_ps(row + k), a);
    out[t] = _mm512_reduce_add_ps(_mm512_add_ps(a, b)) * scale;
  }
}

// dim is a multiple of 16; up to 128 values stay in registers across all rows.
__attribute__((target("avx512f"))) void weightedSumAvx512(const float* weights, const float* rows, std::int64_t ld,
                                                           std::int64_t count, std::int64_t dim, float* out) {
  for (std::int64_t base = 0; base < dim; base += 128) {
    const std::int64_t width = dim - base < 128 ? dim - base : 128;
    const std::int64_t vectors = width / 16;
    __m512 acc[8];
    for (int i = 0; i < 8; ++i) acc[i] = _mm512_setzero_ps();
    if (vectors == 8) {
      for (std::int64_t t = 0; t < count; ++t) {
        const float* row = rows + t * ld + base;
        const __m512 w = _mm512_set1_ps(weights[t]);
        for (int i = 0; i < 8; ++i) acc[i] = _mm512_fmadd_ps(w, _mm512_loadu_ps(row + 16 * i), acc[i]);
      }
    } else {
      for (std::int64_t t = 0; t < count; ++t) {
        const float* row = rows + t * ld + base;
        const __m512 w = _mm512_set1_ps(weights[t]);
        for (std::int64_t i = 0; i < vectors; ++i) acc[i] = _mm512_fmadd_ps(w, _mm512_loadu_ps(row + 16 * i), acc[i]);
      }
    }
    for (std::int64_t i = 0; i < vectors; ++i) _mm512_storeu_ps(out + base + 16 * i, acc[i]);
  }
}

constexpr RowKernels kPortable{dotsPortable, weightedSumPortable};
constexpr RowKernels kAvx512{dotsAvx512, weightedSumAvx512};

}  // namespace

const RowKernels& rowKernels(KernelIsa isa, std::int64_t dim) {
  if ((isa == KernelIsa::Avx512 || isa == KernelIsa::Avx512Bf16) && dim % 16 == 0) return kAvx512;
  return kPortable;
}

}  // namespace tavimond::vlm::ops::detail
