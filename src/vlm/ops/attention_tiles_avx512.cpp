// The blocked attention task with 16-float vectors: 32 query vectors per task.

#include "vlm/ops/attention_tiles.hpp"

// GCC 12 reports the deliberately undefined lanes inside its own AVX-512 helpers as uninitialised, and
// warns that a vector argument changes the ABI of functions that never leave this file.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wpsabi"
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,fma"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq,fma")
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

#include "vlm/ops/attention_tiles.inl"

}  // namespace

const TileKernels kTilesAvx512{kWidth, runTask};

}  // namespace tavimond::vlm::ops::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
