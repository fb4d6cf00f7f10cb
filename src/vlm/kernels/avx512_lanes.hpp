#pragma once

// Lane helpers for 16-lane AVX-512 code, shared by the kernels and the ops: the mask of a vector's first
// lanes, and a 16 × 16 transpose in registers. Callers compile the transpose into code built for AVX-512
// (their target options include avx512f).

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

namespace tavimond::vlm::kernels::avx512 {

// The first min(n, 16) lanes, for n >= 0: a loop's last, partial vector.
inline __mmask16 firstLanes(std::int64_t n) {
  return static_cast<__mmask16>((1u << std::min<std::int64_t>(n, 16)) - 1);
}

// Lane c of out[r] = lane r of in[c]: a 16 × 16 transpose of 32-bit values.
[[gnu::always_inline]] inline void transpose16(__m512i v[16]) {
  __m512i a[16], b[16];
  // Unrolled in full, so that every vector stays in a register (a loop indexes them in memory).
#pragma GCC unroll 16
  for (int i = 0; i < 16; i += 2) {
    a[i] = _mm512_unpacklo_epi32(v[i], v[i + 1]);
    a[i + 1] = _mm512_unpackhi_epi32(v[i], v[i + 1]);
  }
  // b[4q + c], 128-bit lane L: column 4L + c of rows 4q .. 4q + 3.
#pragma GCC unroll 16
  for (int q = 0; q < 16; q += 4) {
    b[q] = _mm512_unpacklo_epi64(a[q], a[q + 2]);
    b[q + 1] = _mm512_unpackhi_epi64(a[q], a[q + 2]);
    b[q + 2] = _mm512_unpacklo_epi64(a[q + 1], a[q + 3]);
    b[q + 3] = _mm512_unpackhi_epi64(a[q + 1], a[q + 3]);
  }
#pragma GCC unroll 16
  for (int c = 0; c < 4; ++c) {
    const __m512i low0 = _mm512_shuffle_i32x4(b[c], b[4 + c], 0x44),
                  high0 = _mm512_shuffle_i32x4(b[c], b[4 + c], 0xee);
    const __m512i low1 = _mm512_shuffle_i32x4(b[8 + c], b[12 + c], 0x44),
                  high1 = _mm512_shuffle_i32x4(b[8 + c], b[12 + c], 0xee);
    v[c] = _mm512_shuffle_i32x4(low0, low1, 0x88);
    v[4 + c] = _mm512_shuffle_i32x4(low0, low1, 0xdd);
    v[8 + c] = _mm512_shuffle_i32x4(high0, high1, 0x88);
    v[12 + c] = _mm512_shuffle_i32x4(high0, high1, 0xdd);
  }
}

}  // namespace tavimond::vlm::kernels::avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
