#include "vlm/ops/row_kernels.hpp"

// GCC 12 reports the deliberately undefined lanes inside its own AVX-512 helpers as uninitialised.
#if !defined(__clang__)  // a warning of GCC only
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "vlm/ops/half_float.hpp"

#include <algorithm>

namespace tavimond::vlm::ops::detail {
namespace {

inline float value(float x) { return x; }
inline float value(std::uint16_t x) { return halfToFloat(x); }

template <typename Row>
void dotsPortable(const float* q, std::int64_t heads, const Row* rows, std::int64_t ld, std::int64_t count,
                  std::int64_t dim, float scale, float* out, std::int64_t ldo) {
  for (std::int64_t h = 0; h < heads; ++h) {
    for (std::int64_t t = 0; t < count; ++t) {
      const Row* row = rows + t * ld;
      float sum = 0;
      for (std::int64_t k = 0; k < dim; ++k) sum += q[h * dim + k] * value(row[k]);
      out[h * ldo + t] = sum * scale;
    }
  }
}

template <typename Row>
void weightedSumPortable(const float* weights, std::int64_t ldw, std::int64_t heads, const Row* rows,
                         std::int64_t ld, std::int64_t count, std::int64_t dim, float* out) {
  for (std::int64_t h = 0; h < heads; ++h) {
    float* o = out + h * dim;
    for (std::int64_t k = 0; k < dim; ++k) o[k] = 0;
    for (std::int64_t t = 0; t < count; ++t) {
      const Row* row = rows + t * ld;
      const float w = weights[h * ldw + t];
      for (std::int64_t k = 0; k < dim; ++k) o[k] += w * value(row[k]);
    }
  }
}

// Key and value rows of one head follow each other in a cache, but a row is only a few cache lines: the
// rows this far ahead are asked for, so that the next ones are on their way while these are summed.
constexpr std::int64_t kPrefetchBytes = 4096;

template <typename Row>
__attribute__((target("avx512f"), always_inline)) inline void prefetchRow(const Row* row, std::int64_t dim) {
  const auto* ahead = reinterpret_cast<const char*>(row) + kPrefetchBytes;
  for (std::int64_t offset = 0; offset < dim * static_cast<std::int64_t>(sizeof(Row)); offset += 64)
    _mm_prefetch(ahead + offset, _MM_HINT_T0);
}

// 16 values of a row as floats.
__attribute__((target("avx512f"), always_inline)) inline __m512 load16(const float* p) {
  return _mm512_loadu_ps(p);
}
__attribute__((target("avx512f"), always_inline)) inline __m512 load16(const std::uint16_t* p) {
  return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// One step of the tree _mm512_reduce_add_ps sums a vector by, for two vectors at once: each half of the
// result holds one input's half plus its other half (the 256-bit halves of a and b side by side).
__attribute__((target("avx512f"), always_inline)) inline __m512 foldHalves(__m512 a, __m512 b) {
  return _mm512_add_ps(_mm512_shuffle_f32x4(a, b, 0xEE), _mm512_shuffle_f32x4(a, b, 0x44));
}

// The next step for two results of foldHalves (four inputs): each input's upper 128 bits plus its lower.
__attribute__((target("avx512f"), always_inline)) inline __m512 foldQuarters(__m512 a, __m512 b) {
  return _mm512_add_ps(_mm512_shuffle_f32x4(a, b, 0xDD), _mm512_shuffle_f32x4(a, b, 0x88));
}

// The sums of 16 vectors, lane t holding what _mm512_reduce_add_ps(v[t]) gives, bit for bit: the same
// pairs are added in the same order, only side by side. Lane 4j + m of the tree comes out holding input
// j + 4m, so one permutation puts them in order.
__attribute__((target("avx512f"), always_inline)) inline __m512 reduce16(const __m512 (&r)[4]) {
  // Per 128 bits: the first two of four partial sums of one input plus the last two, then the two left.
  const __m512 low = _mm512_add_ps(_mm512_shuffle_ps(r[0], r[1], 0x44), _mm512_shuffle_ps(r[0], r[1], 0xEE));
  const __m512 high = _mm512_add_ps(_mm512_shuffle_ps(r[2], r[3], 0x44), _mm512_shuffle_ps(r[2], r[3], 0xEE));
  const __m512 sums = _mm512_add_ps(_mm512_shuffle_ps(low, high, 0x88), _mm512_shuffle_ps(low, high, 0xDD));
  const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  return _mm512_permutexvar_ps(order, sums);
}

// dim is a multiple of 16. H query heads meet each key row while it is in registers; four rows go
// together, and the sums of 16 rows are reduced side by side.
template <int H, typename Row>
__attribute__((target("avx512f"))) void dotsAvx512(const float* q, const Row* rows, std::int64_t ld,
                                                   std::int64_t count, std::int64_t dim, float scale,
                                                   float* out, std::int64_t ldo) {
  const __m512 scales = _mm512_set1_ps(scale);
  std::int64_t t = 0;
  for (; t + 16 <= count; t += 16) {
    __m512 partial[H][4];
    for (int group = 0; group < 4; ++group) {
      const Row* row = rows + (t + 4 * group) * ld;
      __m512 acc[H][4];
#pragma GCC unroll 4
      for (int h = 0; h < H; ++h)
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) acc[h][r] = _mm512_setzero_ps();
#pragma GCC unroll 4
      for (int r = 0; r < 4; ++r) prefetchRow(row + r * ld, dim);
      for (std::int64_t k = 0; k < dim; k += 16) {
        __m512 key[4];
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) key[r] = load16(row + r * ld + k);
#pragma GCC unroll 4
        for (int h = 0; h < H; ++h) {
          const __m512 query = _mm512_loadu_ps(q + h * dim + k);
#pragma GCC unroll 4
          for (int r = 0; r < 4; ++r) acc[h][r] = _mm512_fmadd_ps(query, key[r], acc[h][r]);
        }
      }
#pragma GCC unroll 4
      for (int h = 0; h < H; ++h)
        partial[h][group] = foldQuarters(foldHalves(acc[h][0], acc[h][1]), foldHalves(acc[h][2], acc[h][3]));
    }
#pragma GCC unroll 4
    for (int h = 0; h < H; ++h)
      _mm512_storeu_ps(out + h * ldo + t, _mm512_mul_ps(reduce16(partial[h]), scales));
  }
  for (; t < count; ++t) {
    const Row* row = rows + t * ld;
    prefetchRow(row, dim);
    __m512 acc[H];
#pragma GCC unroll 4
    for (int h = 0; h < H; ++h) acc[h] = _mm512_setzero_ps();
    for (std::int64_t k = 0; k < dim; k += 16) {
      const __m512 key = load16(row + k);
#pragma GCC unroll 4
      for (int h = 0; h < H; ++h) acc[h] = _mm512_fmadd_ps(_mm512_loadu_ps(q + h * dim + k), key, acc[h]);
    }
#pragma GCC unroll 4
    for (int h = 0; h < H; ++h) out[h * ldo + t] = _mm512_reduce_add_ps(acc[h]) * scale;
  }
}

template <typename Row>
__attribute__((target("avx512f"))) void dotsAvx512Heads(const float* q, std::int64_t heads, const Row* rows,
                                                        std::int64_t ld, std::int64_t count, std::int64_t dim,
                                                        float scale, float* out, std::int64_t ldo) {
  std::int64_t h = 0;
  for (; h + 4 <= heads; h += 4)
    dotsAvx512<4, Row>(q + h * dim, rows, ld, count, dim, scale, out + h * ldo, ldo);
  for (; h + 2 <= heads; h += 2)
    dotsAvx512<2, Row>(q + h * dim, rows, ld, count, dim, scale, out + h * ldo, ldo);
  for (; h < heads; ++h) dotsAvx512<1, Row>(q + h * dim, rows, ld, count, dim, scale, out + h * ldo, ldo);
}

// H heads share each value row; V vectors (16 values each) of every head's sum from `base` on stay in
// registers across all rows.
template <int H, int V, typename Row>
__attribute__((target("avx512f"))) void weightedSumAvx512(const float* weights, std::int64_t ldw,
                                                          const Row* rows, std::int64_t ld,
                                                          std::int64_t count, std::int64_t dim,
                                                          std::int64_t base, float* out) {
  __m512 acc[H][V];
#pragma GCC unroll 4
  for (int h = 0; h < H; ++h)
#pragma GCC unroll 4
    for (int i = 0; i < V; ++i) acc[h][i] = _mm512_setzero_ps();
  for (std::int64_t t = 0; t < count; ++t) {
    const Row* row = rows + t * ld + base;
    if (base == 0) prefetchRow(rows + t * ld, dim);
    __m512 w[H];
#pragma GCC unroll 4
    for (int h = 0; h < H; ++h) w[h] = _mm512_set1_ps(weights[h * ldw + t]);
#pragma GCC unroll 4
    for (int i = 0; i < V; ++i) {
      const __m512 value = load16(row + 16 * i);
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
template <int H, typename Row>
__attribute__((target("avx512f"))) void weightedSumAvx512Block(const float* weights, std::int64_t ldw,
                                                               const Row* rows, std::int64_t ld,
                                                               std::int64_t count, std::int64_t dim,
                                                               float* out) {
  std::int64_t base = 0;
  for (; base + 64 <= dim; base += 64)
    weightedSumAvx512<H, 4, Row>(weights, ldw, rows, ld, count, dim, base, out);
  switch ((dim - base) / 16) {
    case 3: return weightedSumAvx512<H, 3, Row>(weights, ldw, rows, ld, count, dim, base, out);
    case 2: return weightedSumAvx512<H, 2, Row>(weights, ldw, rows, ld, count, dim, base, out);
    case 1: return weightedSumAvx512<H, 1, Row>(weights, ldw, rows, ld, count, dim, base, out);
    default: return;
  }
}

template <typename Row>
__attribute__((target("avx512f"))) void weightedSumAvx512Heads(const float* weights, std::int64_t ldw,
                                                               std::int64_t heads, const Row* rows,
                                                               std::int64_t ld, std::int64_t count,
                                                               std::int64_t dim, float* out) {
  std::int64_t h = 0;
  for (; h + 4 <= heads; h += 4)
    weightedSumAvx512Block<4, Row>(weights + h * ldw, ldw, rows, ld, count, dim, out + h * dim);
  for (; h + 2 <= heads; h += 2)
    weightedSumAvx512Block<2, Row>(weights + h * ldw, ldw, rows, ld, count, dim, out + h * dim);
  for (; h < heads; ++h)
    weightedSumAvx512Block<1, Row>(weights + h * ldw, ldw, rows, ld, count, dim, out + h * dim);
}

template <typename Row>
constexpr RowKernels<Row> kPortable{dotsPortable<Row>, weightedSumPortable<Row>};
template <typename Row>
constexpr RowKernels<Row> kAvx512{dotsAvx512Heads<Row>, weightedSumAvx512Heads<Row>};

}  // namespace

template <typename Row>
const RowKernels<Row>& rowKernels(KernelIsa isa, std::int64_t dim) {
  if ((isa == KernelIsa::avx512 || isa == KernelIsa::avx512Bf16) && dim % 16 == 0) return kAvx512<Row>;
  return kPortable<Row>;
}

template const RowKernels<float>& rowKernels<float>(KernelIsa, std::int64_t);
template const RowKernels<std::uint16_t>& rowKernels<std::uint16_t>(KernelIsa, std::int64_t);

}  // namespace tavimond::vlm::ops::detail
