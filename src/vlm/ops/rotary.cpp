/*
 * Rotates pairs of values in place, head by head, with one table of headDim / 2 cosines and sines
 * shared by all heads. applyRotary selects a kernel on its first call and sends every call through
 * it. The scalar and AVX-512 kernels work through the pairs in the same order and differ only in
 * how many they turn at once.
 */
#include "vlm/ops/rotary.hpp"

#include "vlm/kernels/avx512_lanes.hpp"
#include "vlm/kernels/kernel_isa.hpp"

#include <immintrin.h>

namespace tavimond::vlm::ops {
namespace {

using RotaryKernel = void (*)(float*, std::int64_t, std::int64_t, std::int64_t, const float*, const float*);

void applyRotaryPortable(float* x, std::int64_t heads, std::int64_t headStride, std::int64_t headDim,
                         const float* cos, const float* sin) {
  // An odd headDim leaves its last value unturned: 7 gives half = 3, pairing 0 to 2 with 3 to 5.
  const std::int64_t half = headDim / 2;
  for (std::int64_t h = 0; h < heads; ++h) {
    float* first = x + h * headStride;
    float* second = first + half;
    for (std::int64_t j = 0; j < half; ++j) {
      // Both old values are read before either is written, because the second formula still needs
      // the old first[j].
      const float a = first[j];
      const float b = second[j];
      first[j] = a * cos[j] - b * sin[j];
      second[j] = b * cos[j] + a * sin[j];
    }
  }
}

// The portable loop 16 pairs at a time, each product rounded before the sum as there: the rounding
// forms of the intrinsics are never fused into multiply-adds, so the results are the same to the bit.
__attribute__((target("avx512f"))) void applyRotaryAvx512(float* x, std::int64_t heads,
                                                          std::int64_t headStride, std::int64_t headDim,
                                                          const float* cos, const float* sin) {
  // Keeps the thread's current rounding mode, which the scalar arithmetic also follows.
  constexpr int kRound = _MM_FROUND_CUR_DIRECTION;
  const std::int64_t half = headDim / 2;
  for (std::int64_t h = 0; h < heads; ++h) {
    float* first = x + h * headStride;
    float* second = first + half;
    for (std::int64_t j = 0; j < half; j += 16) {
      // With half = 20 the second pass has only 4 pairs left. A full 16-lane store at first + 16
      // would run into second[0] to second[11], which the first pass has already turned.
      const auto mask = kernels::avx512::firstLanes(half - j);
      const __m512 a = _mm512_maskz_loadu_ps(mask, first + j);
      const __m512 b = _mm512_maskz_loadu_ps(mask, second + j);
      const __m512 c = _mm512_maskz_loadu_ps(mask, cos + j);
      const __m512 s = _mm512_maskz_loadu_ps(mask, sin + j);
      _mm512_mask_storeu_ps(
          first + j, mask,
          _mm512_sub_round_ps(_mm512_mul_round_ps(a, c, kRound), _mm512_mul_round_ps(b, s, kRound), kRound));
      _mm512_mask_storeu_ps(
          second + j, mask,
          _mm512_add_round_ps(_mm512_mul_round_ps(b, c, kRound), _mm512_mul_round_ps(a, s, kRound), kRound));
    }
  }
}

RotaryKernel chosen() {
  const KernelIsa isa = bestKernelIsa();
  return isa == KernelIsa::avx512 || isa == KernelIsa::avx512Bf16 ? applyRotaryAvx512 : applyRotaryPortable;
}

}  // namespace

void applyRotary(float* x, std::int64_t heads, std::int64_t headStride, std::int64_t headDim,
                 const float* cos, const float* sin) {
  static const RotaryKernel kernel = chosen();
  kernel(x, heads, headStride, headDim, cos, sin);
}

}  // namespace tavimond::vlm::ops
