// The blocked attention task with 8-float vectors: 16 query vectors per task.

#include "vlm/ops/attention_tiles.hpp"

// GCC warns that a vector argument changes the ABI of functions that never leave this file.
#pragma GCC diagnostic ignored "-Wpsabi"
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace tavimond::vlm::ops::detail {
namespace {

struct Avx2Lanes {
  using V = __m256;
  typedef std::int32_t VI __attribute__((vector_size(32)));
  static constexpr int kLanes = 8;
  static constexpr int kScoreRows = 6;  // 12 accumulators of the 16 registers
  static constexpr int kValueRows = 6;
  static V load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
  static V splat(float x) { return _mm256_set1_ps(x); }
  static V fmadd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
  static V max(V a, V b) { return _mm256_max_ps(a, b); }
};
using L = Avx2Lanes;

#include "vlm/ops/attention_tiles.inl"

}  // namespace

const TileKernels kTilesAvx2{kWidth, runTask, nullptr};

}  // namespace tavimond::vlm::ops::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
