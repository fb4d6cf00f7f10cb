// The blocked attention task with 16-float vectors: 32 query vectors per block; and its bf16 form for the
// Avx512Bf16 level, whose products run on bf16 dot products (two terms per lane and instruction).

#include "vlm/ops/attention_tiles.hpp"

#include "vlm/kernels/avx512_lanes.hpp"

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

// even and odd rounded to bf16 (nearest, ties to even) and paired per lane: both rounded in one step,
// then the halves interleaved.
__m512i pairBf16(__m512 even, __m512 odd) {
  const __m512i interleave = _mm512_set_epi16(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8,
                                              23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
  return _mm512_permutexvar_epi16(interleave, (__m512i)_mm512_cvtne2ps_pbh(odd, even));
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

// st[r][lane] = Σ_d keys[r][d] · q[d][lane] for r < R; tileMax (two halves of the lanes) takes the
// largest of them.
template <int R>
TAVIMOND_BF16_INLINE void scoreRowsBf16(const std::uint32_t* qp, const std::uint32_t* keys,
                                        std::int64_t pairs, float* st, __m512 tileMax[2]) {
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
    tileMax[0] = _mm512_max_ps(tileMax[0], acc[r][0]);
    tileMax[1] = _mm512_max_ps(tileMax[1], acc[r][1]);
  }
}

// The scores of a tile of `count` keys, and per lane the largest of them.
void scoreTileBf16(const std::uint32_t* qp, const std::uint32_t* keys, std::int64_t count, std::int64_t dim,
                   float* st, __m512 tileMax[2]) {
  const std::int64_t pairs = dim / 2;
  tileMax[0] = tileMax[1] = _mm512_set1_ps(-__builtin_inff());
  std::int64_t t = 0;
  for (; t + L::kScoreRows <= count; t += L::kScoreRows)
    scoreRowsBf16<L::kScoreRows>(qp, keys + t * pairs, pairs, st + t * kWidth, tileMax);
  for (; t + 4 <= count; t += 4) scoreRowsBf16<4>(qp, keys + t * pairs, pairs, st + t * kWidth, tileMax);
  for (; t < count; ++t) scoreRowsBf16<1>(qp, keys + t * pairs, pairs, st + t * kWidth, tileMax);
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
  // Twelve head values at a time (24 accumulators) while the rest still splits into eights and twelves,
  // then eights: the head size is a multiple of 16.
  std::int64_t d = 0;
  for (; dim - d >= 20 || dim - d == 12; d += 12)
    valueRowsBf16<12>(pp, pairs, values + d, dim, rescale0, rescale1, ot + d * kWidth);
  for (; d < dim; d += 8) valueRowsBf16<8>(pp, pairs, values + d, dim, rescale0, rescale1, ot + d * kWidth);
}

using kernels::avx512::transpose16;

// The first head value of each lane's query (null past the block's query vectors).
void laneQueries(const AttentionProblem& problem, std::int64_t kvHead, const Block& b,
                 const float** queries) {
  const std::int64_t dim = problem.shape.headDim;
  const std::int64_t group = problem.shape.queryHeads / problem.shape.kvHeads;
  for (std::int64_t lane = 0; lane < kWidth; ++lane) {
    const std::int64_t row = (b.first + lane) / group;
    const std::int64_t head = kvHead * group + (b.first + lane) % group;
    queries[lane] = lane < b.lanes ? problem.q + row * problem.ldq + head * dim : nullptr;
  }
}

// startBlock for the bf16 tiles, its queries paired at once: qp[d/2][lane] in place of qt, sixteen lanes by
// sixteen pairs at a time through a transpose in registers. The same values as startBlock's, rounded
// and paired.
void startBlockBf16(const AttentionProblem& problem, std::int64_t kvHead, Block& b) {
  const std::int64_t dim = problem.shape.headDim;
  startLanes(problem, b);
  const float* queries[kWidth];
  laneQueries(problem, kvHead, b, queries);
  const __m512 scale = _mm512_set1_ps(problem.scale);
  auto* qp = reinterpret_cast<std::uint32_t*>(b.qt);
  for (int half = 0; half < 2; ++half) {
    for (std::int64_t d = 0; d < dim; d += 32) {
      const bool two = d + 16 < dim;  // the head size is a multiple of 16, not always of 32
      __m512i v[16];
#pragma GCC unroll 16
      for (int i = 0; i < 16; ++i) {
        const float* q = queries[16 * half + i];
        if (q == nullptr) {
          v[i] = _mm512_setzero_si512();
          continue;
        }
        const __m512 low = _mm512_mul_ps(_mm512_loadu_ps(q + d), scale);
        const __m512 high = two ? _mm512_mul_ps(_mm512_loadu_ps(q + d + 16), scale) : _mm512_setzero_ps();
        v[i] = (__m512i)_mm512_cvtne2ps_pbh(high, low);
      }
      transpose16(v);
      const int pairs = two ? 16 : 8;
      for (int u = 0; u < pairs; ++u) _mm512_storeu_si512(qp + (d / 2 + u) * kWidth + 16 * half, v[u]);
    }
  }
}

// finishBlock with the accumulator turned back sixteen lanes by sixteen head values at a time.
void finishBlockBf16(const AttentionProblem& problem, std::int64_t kvHead, const Block& b) {
  const std::int64_t dim = problem.shape.headDim;
  const std::int64_t group = problem.shape.queryHeads / problem.shape.kvHeads;
  for (std::int64_t half = 0; half < 2 && 16 * half < b.lanes; ++half) {
    float* outs[16];
    float inverse[16];
    for (std::int64_t i = 0; i < 16; ++i) {
      const std::int64_t lane = 16 * half + i;
      const std::int64_t row = (b.first + lane) / group;
      const std::int64_t head = kvHead * group + (b.first + lane) % group;
      outs[i] = lane < b.lanes ? problem.out + row * problem.ldo + head * dim : nullptr;
      inverse[i] = 1.0f / b.runSum[lane];
    }
    for (std::int64_t d = 0; d < dim; d += 16) {
      __m512i v[16];
#pragma GCC unroll 16
      for (int i = 0; i < 16; ++i) v[i] = _mm512_loadu_si512(b.ot + (d + i) * kWidth + 16 * half);
      transpose16(v);
      for (int i = 0; i < 16; ++i)
        if (outs[i] != nullptr)
          _mm512_storeu_ps(outs[i] + d, _mm512_mul_ps(_mm512_castsi512_ps(v[i]), _mm512_set1_ps(inverse[i])));
    }
  }
}

// expLanes with the power of two applied by vscalefps: the same values in fewer instructions.
TAVIMOND_BF16_INLINE __m512 expScaled(__m512 x) {
  const __mmask16 kept = _mm512_cmp_ps_mask(x, _mm512_set1_ps(-87.0f), _CMP_NLT_US);
  x = _mm512_max_ps(x, _mm512_set1_ps(-87.0f));
  const __m512 shifter = _mm512_set1_ps(12582912.0f);
  const __m512 n = _mm512_sub_ps(_mm512_fmadd_ps(x, _mm512_set1_ps(1.44269504088896341f), shifter), shifter);
  __m512 r = _mm512_fmadd_ps(n, _mm512_set1_ps(-0.693359375f), x);
  r = _mm512_fmadd_ps(n, _mm512_set1_ps(2.12194440e-4f), r);
  __m512 p = _mm512_set1_ps(1.0f / 720);
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 120));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 24));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 6));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(0.5f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f));
  return _mm512_maskz_scalef_ps(kept, p, n);
}

// softmaxTile with the probabilities rounded and paired as they are made, pp[t/2][lane] in place
// of the scores, and summed in key order as there. scoreMax is the scores' largest per lane, which
// serves where no key is hidden.
TAVIMOND_BF16_INLINE void softmaxPairsBf16(float* st, std::int64_t count, std::int64_t firstKey, bool masked,
                                           const float* lastKey, const __m512 scoreMax[2], float* runMax,
                                           float* runSum, __m512 rescale[2]) {
  for (int half = 0; half < 2; ++half) {
    const std::int64_t lane = half * L::kLanes;
    __m512 tileMax = scoreMax[half];
    if (masked) {
      const __m512 last = _mm512_loadu_ps(lastKey + lane);
      const __m512 negInf = _mm512_set1_ps(-__builtin_inff());
      tileMax = negInf;
      for (std::int64_t t = 0; t < count; ++t) {
        const __m512 key = _mm512_set1_ps(static_cast<float>(firstKey + t));
        const __m512 s = _mm512_mask_mov_ps(_mm512_loadu_ps(st + t * kWidth + lane),
                                            _mm512_cmp_ps_mask(key, last, _CMP_GT_OQ), negInf);
        _mm512_storeu_ps(st + t * kWidth + lane, s);
        tileMax = _mm512_max_ps(tileMax, s);
      }
    }
    const __m512 oldMax = _mm512_loadu_ps(runMax + lane);
    const __m512 newMax = _mm512_max_ps(oldMax, tileMax);  // finite: every lane sees key 0, in the first tile
    __m512 sum = _mm512_setzero_ps();
    for (std::int64_t t = 0; t < count; t += 2) {
      const __m512 even = expScaled(_mm512_sub_ps(_mm512_loadu_ps(st + t * kWidth + lane), newMax));
      sum = _mm512_add_ps(sum, even);
      __m512 odd = _mm512_setzero_ps();
      if (t + 1 < count) {
        odd = expScaled(_mm512_sub_ps(_mm512_loadu_ps(st + (t + 1) * kWidth + lane), newMax));
        sum = _mm512_add_ps(sum, odd);
      }
      _mm512_storeu_si512(st + t / 2 * kWidth + lane, pairBf16(even, odd));
    }
    rescale[half] = expScaled(_mm512_sub_ps(oldMax, newMax));
    _mm512_storeu_ps(runSum + lane,
                     _mm512_add_ps(_mm512_mul_ps(_mm512_loadu_ps(runSum + lane), rescale[half]), sum));
    _mm512_storeu_ps(runMax + lane, newMax);
  }
}

// runTask with bf16 products, for float32 keys and values and a head size that is a multiple of 16, with
// the keys and values packed beforehand by packBf16.
void runTaskBf16(const AttentionProblem& problem, std::int64_t kvHead, std::int64_t first,
                 std::int64_t vectors, float* workspace) {
  const std::int64_t dim = problem.shape.headDim;
  float* st = workspace;

  Block blocks[kMaxBlocksPerTask];
  std::int64_t mostKeys = 0;
  const std::int64_t blockCount =
      startBlocks(problem, kvHead, first, vectors, st + kKeyTile * kWidth + 2 * kKeyTile * dim, blocks,
                  mostKeys, startBlockBf16);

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
      __m512 scoreMax[2], rescale[2];
      scoreTileBf16(reinterpret_cast<const std::uint32_t*>(b.qt), tileKeys, count, dim, st, scoreMax);
      softmaxPairsBf16(st, count, key, key + count - 1 > b.fewestKeys, b.lastKey, scoreMax, b.runMax,
                       b.runSum, rescale);
      valueTileBf16(reinterpret_cast<const std::uint32_t*>(st), count, tileValues, dim, rescale[0],
                    rescale[1], b.ot);
    }
  }
  for (std::int64_t i = 0; i < blockCount; ++i) finishBlockBf16(problem, kvHead, blocks[i]);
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

// startBlock sixteen lanes by sixteen head values at a time, through a transpose in registers: the same
// scaled queries. The head size is a multiple of 16.
void startBlockTransposed(const AttentionProblem& problem, std::int64_t kvHead, Block& b) {
  const std::int64_t dim = problem.shape.headDim;
  const std::int64_t group = problem.shape.queryHeads / problem.shape.kvHeads;
  startLanes(problem, b);
  const __m512 scale = _mm512_set1_ps(problem.scale);
  for (std::int64_t half = 0; half < 2; ++half) {
    const float* queries[16];
    for (std::int64_t i = 0; i < 16; ++i) {
      const std::int64_t lane = 16 * half + i;
      const std::int64_t row = (b.first + lane) / group;
      const std::int64_t head = kvHead * group + (b.first + lane) % group;
      queries[i] = lane < b.lanes ? problem.q + row * problem.ldq + head * dim : nullptr;
    }
    for (std::int64_t d = 0; d < dim; d += 16) {
      __m512i v[16];
#pragma GCC unroll 16
      for (int i = 0; i < 16; ++i)
        v[i] = queries[i] == nullptr
                   ? _mm512_setzero_si512()
                   : _mm512_castps_si512(_mm512_mul_ps(_mm512_loadu_ps(queries[i] + d), scale));
      transpose16(v);
      for (int u = 0; u < 16; ++u) _mm512_storeu_si512(b.qt + (d + u) * kWidth + 16 * half, v[u]);
    }
  }
}

// finishBlock sixteen lanes by sixteen head values at a time, through a transpose in registers: the same
// outputs. The head size is a multiple of 16.
void finishBlockTransposed(const AttentionProblem& problem, std::int64_t kvHead, const Block& b) {
  const std::int64_t dim = problem.shape.headDim;
  const std::int64_t group = problem.shape.queryHeads / problem.shape.kvHeads;
  for (std::int64_t half = 0; half < 2 && 16 * half < b.lanes; ++half) {
    float* outs[16];
    for (std::int64_t i = 0; i < 16; ++i) {
      const std::int64_t lane = 16 * half + i;
      const std::int64_t row = (b.first + lane) / group;
      const std::int64_t head = kvHead * group + (b.first + lane) % group;
      outs[i] = lane < b.lanes ? problem.out + row * problem.ldo + head * dim : nullptr;
    }
    const __m512 inverse = _mm512_div_ps(_mm512_set1_ps(1.0f), _mm512_loadu_ps(b.runSum + 16 * half));
    for (std::int64_t d = 0; d < dim; d += 16) {
      __m512i v[16];
#pragma GCC unroll 16
      for (int i = 0; i < 16; ++i)
        v[i] =
            _mm512_castps_si512(_mm512_mul_ps(_mm512_loadu_ps(b.ot + (d + i) * kWidth + 16 * half), inverse));
      transpose16(v);
      for (int i = 0; i < 16; ++i)
        if (outs[i] != nullptr) _mm512_storeu_si512(outs[i] + d, v[i]);
    }
  }
}

// runTask with the blocks started and finished through register transposes where the head size allows.
void runTaskAvx512(const AttentionProblem& problem, std::int64_t kvHead, std::int64_t first,
                   std::int64_t vectors, float* workspace) {
  if (problem.shape.headDim % 16 == 0)
    return runTaskWith<startBlockTransposed, finishBlockTransposed>(problem, kvHead, first, vectors,
                                                                    workspace);
  runTask(problem, kvHead, first, vectors, workspace);
}

}  // namespace

const TileKernels kTilesAvx512{kWidth, runTaskAvx512, nullptr};
const TileKernels kTilesAvx512Bf16{kWidth, runTaskBf16, packBf16};

}  // namespace tavimond::vlm::ops::detail

#undef TAVIMOND_BF16_INLINE
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
