// The blocked attention task with 16-float vectors: 32 query vectors per block; and its bf16 form for the
// Avx512Bf16 level, whose products run on bf16 dot products (two terms per lane and instruction).

#include "vlm/ops/attention_tiles.hpp"

// GCC 12 reports the deliberately undefined lanes inside its own AVX-512 helpers as uninitialised, and
// warns that a vector argument changes the ABI of functions that never leave this file.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wpsabi"
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512bf16,fma"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq,avx512bf16,fma")
#endif

namespace tavimond::vlm::ops::detail {
namespace {

struct Avx512Lanes {
  using V = __m512;
  typedef std::int32_t VI __attribute__((vector_size(64)));
  static constexpr int kLanes = 16;
  static constexpr int kScoreRows = 12;  // 24 accumulators of the 32 registers
  static constexpr int kValueRows = 8;   // divides the head sizes in use (64, 128)
  static V load(const float* p) { return _mm512_loadu_ps(p); }
  static void store(float* p, V v) { _mm512_storeu_ps(p, v); }
  static V splat(float x) { return _mm512_set1_ps(x); }
  static V fmadd(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
  static V max(V a, V b) { return _mm512_max_ps(a, b); }
};
using L = Avx512Lanes;

#define TAVIMOND_BF16_INLINE [[gnu::always_inline]] inline

#include "vlm/ops/attention_tiles.inl"

// ---------------------------------------------------------------------------------------------------
// bf16 tiles. Every product term pairs two neighbours of the summed index in one 32-bit word (low half =
// the even one): queries pair along the head dimension, qp[d/2][lane]; keys are their rows in bf16;
// probabilities pair along the keys, pp[t/2][lane], in place of their scores; values pair along the keys
// too, vp[t/2][d]. A tile of an odd number of keys pairs its last key with a zero.

// even and odd rounded to bf16 (nearest, ties to even) and paired per lane.
__m512i pairBf16(__m512 even, __m512 odd) {
  const __m512i low = _mm512_cvtepu16_epi32((__m256i)_mm512_cvtneps_pbh(even));
  const __m512i high = _mm512_cvtepu16_epi32((__m256i)_mm512_cvtneps_pbh(odd));
  return _mm512_or_si512(low, _mm512_slli_epi32(high, 16));
}

// rows[t][lane] (count rows of kWidth floats) paired in place: pair row t/2 takes the place of row t/2.
void pairRows(float* rows, std::int64_t count) {
  for (std::int64_t t = 0; t < count; t += 2) {
    for (std::int64_t lane = 0; lane < kWidth; lane += L::kLanes) {
      const __m512 even = _mm512_loadu_ps(rows + t * kWidth + lane);
      const __m512 odd =
          t + 1 < count ? _mm512_loadu_ps(rows + (t + 1) * kWidth + lane) : _mm512_setzero_ps();
      _mm512_storeu_si512(rows + t / 2 * kWidth + lane, pairBf16(even, odd));
    }
  }
}

// `count` key rows, `ld` floats apart, as consecutive bf16 rows of dim / 2 words.
void packKeysBf16(const float* rows, std::int64_t ld, std::int64_t count, std::int64_t dim,
                  std::uint32_t* packed) {
  for (std::int64_t t = 0; t < count; ++t)
    for (std::int64_t d = 0; d < dim; d += L::kLanes)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed + t * dim / 2 + d / 2),
                          (__m256i)_mm512_cvtneps_pbh(_mm512_loadu_ps(rows + t * ld + d)));
}

// `count` value rows, `ld` floats apart, paired along the keys: packed[t/2][d].
void packValuesBf16(const float* rows, std::int64_t ld, std::int64_t count, std::int64_t dim,
                    std::uint32_t* packed) {
  for (std::int64_t t = 0; t < count; t += 2)
    for (std::int64_t d = 0; d < dim; d += L::kLanes) {
      const __m512 even = _mm512_loadu_ps(rows + t * ld + d);
      const __m512 odd = t + 1 < count ? _mm512_loadu_ps(rows + (t + 1) * ld + d) : _mm512_setzero_ps();
      _mm512_storeu_si512(packed + t / 2 * dim + d, pairBf16(even, odd));
    }
}

TAVIMOND_BF16_INLINE __m512 dot2(__m512 acc, __m512i a, __m512i b) {
  return _mm512_dpbf16_ps(acc, (__m512bh)a, (__m512bh)b);
}

// st[r][lane] = Σ_d keys[r][d] · q[d][lane] for r < R.
template <int R>
TAVIMOND_BF16_INLINE void scoreRowsBf16(const std::uint32_t* qp, const std::uint32_t* keys,
                                        std::int64_t pairs, float* st) {
  __m512 acc[R][2];
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = _mm512_setzero_ps();
  for (std::int64_t d = 0; d < pairs; ++d) {
    const __m512i q0 = _mm512_loadu_si512(qp + d * kWidth);
    const __m512i q1 = _mm512_loadu_si512(qp + d * kWidth + L::kLanes);
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
      const __m512i k = _mm512_set1_epi32(static_cast<int>(keys[r * pairs + d]));
      acc[r][0] = dot2(acc[r][0], q0, k);
      acc[r][1] = dot2(acc[r][1], q1, k);
    }
  }
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
    _mm512_storeu_ps(st + r * kWidth, acc[r][0]);
    _mm512_storeu_ps(st + r * kWidth + L::kLanes, acc[r][1]);
  }
}

void scoreTileBf16(const std::uint32_t* qp, const std::uint32_t* keys, std::int64_t count, std::int64_t dim,
                   float* st) {
  const std::int64_t pairs = dim / 2;
  std::int64_t t = 0;
  for (; t + L::kScoreRows <= count; t += L::kScoreRows)
    scoreRowsBf16<L::kScoreRows>(qp, keys + t * pairs, pairs, st + t * kWidth);
  for (; t < count; ++t) scoreRowsBf16<1>(qp, keys + t * pairs, pairs, st + t * kWidth);
}

// ot[d][lane] = rescale[lane] · ot[d][lane] + Σ_t values[t][d] · p[t][lane] for d in [d0, d0 + R), with
// values and pp already offset to d0.
template <int R>
TAVIMOND_BF16_INLINE void valueRowsBf16(const std::uint32_t* pp, std::int64_t pairs,
                                        const std::uint32_t* values, std::int64_t dim, __m512 rescale0,
                                        __m512 rescale1, float* ot) {
  __m512 acc[R][2];
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
    acc[r][0] = _mm512_mul_ps(_mm512_loadu_ps(ot + r * kWidth), rescale0);
    acc[r][1] = _mm512_mul_ps(_mm512_loadu_ps(ot + r * kWidth + L::kLanes), rescale1);
  }
  for (std::int64_t t = 0; t < pairs; ++t) {
    const __m512i p0 = _mm512_loadu_si512(pp + t * kWidth);
    const __m512i p1 = _mm512_loadu_si512(pp + t * kWidth + L::kLanes);
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
      const __m512i v = _mm512_set1_epi32(static_cast<int>(values[t * dim + r]));
      acc[r][0] = dot2(acc[r][0], p0, v);
      acc[r][1] = dot2(acc[r][1], p1, v);
    }
  }
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
    _mm512_storeu_ps(ot + r * kWidth, acc[r][0]);
    _mm512_storeu_ps(ot + r * kWidth + L::kLanes, acc[r][1]);
  }
}

void valueTileBf16(const std::uint32_t* pp, std::int64_t count, const std::uint32_t* values, std::int64_t dim,
                   __m512 rescale0, __m512 rescale1, float* ot) {
  const std::int64_t pairs = (count + 1) / 2;
  for (std::int64_t d = 0; d < dim; d += L::kValueRows)
    valueRowsBf16<L::kValueRows>(pp, pairs, values + d, dim, rescale0, rescale1, ot + d * kWidth);
}

// runTask with bf16 products, for float32 keys and values and a head size that is a multiple of 16, with
// the keys and values packed beforehand by packBf16.
void runTaskBf16(const AttentionProblem& problem, std::int64_t kvHead, std::int64_t first,
                 std::int64_t vectors, float* workspace) {
  const std::int64_t dim = problem.shape.headDim;
  float* st = workspace;

  Block blocks[kMaxBlocksPerTask];
  std::int64_t mostKeys = 0;
  const std::int64_t blockCount = startBlocks(problem, kvHead, first, vectors,
                                              st + kKeyTile * kWidth + 2 * kKeyTile * dim, blocks, mostKeys);
  for (std::int64_t i = 0; i < blockCount; ++i) pairRows(blocks[i].qt, dim);

  // Consecutive bf16 rows, made once for every task: the hardware prefetcher follows them.
  const std::uint32_t* headKeys = problem.packedKeys + kvHead * problem.keyCount * dim / 2;
  const std::uint32_t* headValues = problem.packedValues + kvHead * packedValueRows(problem.keyCount) * dim;
  for (std::int64_t key = 0; key <= mostKeys; key += kKeyTile) {
    const std::int64_t tileKeyCount = smaller(kKeyTile, mostKeys + 1 - key);
    const std::uint32_t* tileKeys = headKeys + key * dim / 2;
    const std::uint32_t* tileValues = headValues + key / 2 * dim;
    for (std::int64_t i = 0; i < blockCount; ++i) {
      Block& b = blocks[i];
      if (key > b.mostKeys) continue;
      const std::int64_t count = smaller(tileKeyCount, b.mostKeys + 1 - key);
      scoreTileBf16(reinterpret_cast<const std::uint32_t*>(b.qt), tileKeys, count, dim, st);
      L::V rescale[2];
      softmaxTile(st, count, key, key + count - 1 > b.fewestKeys, b.lastKey, b.runMax, b.runSum, rescale);
      pairRows(st, count);
      valueTileBf16(reinterpret_cast<const std::uint32_t*>(st), count, tileValues, dim, rescale[0],
                    rescale[1], b.ot);
    }
  }
  for (std::int64_t i = 0; i < blockCount; ++i) finishBlock(problem, kvHead, blocks[i]);
}

void packBf16(const AttentionProblem& problem, std::int64_t kvHead, std::int64_t first, std::int64_t count,
              std::uint32_t* keys, std::uint32_t* values) {
  const std::int64_t dim = problem.shape.headDim;
  const std::int64_t ld = problem.kv.rowStride;
  const std::int64_t headOffset = kvHead * problem.kv.headStride;
  packKeysBf16(problem.kv.keys + headOffset + first * ld, ld, count, dim,
               keys + (kvHead * problem.keyCount + first) * dim / 2);
  packValuesBf16(problem.kv.values + headOffset + first * ld, ld, count, dim,
                 values + (kvHead * packedValueRows(problem.keyCount) + first / 2) * dim);
}

}  // namespace

const TileKernels kTilesAvx512{kWidth, runTask, nullptr};
const TileKernels kTilesAvx512Bf16{kWidth, runTaskBf16, packBf16};

}  // namespace tavimond::vlm::ops::detail

#undef TAVIMOND_BF16_INLINE
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
