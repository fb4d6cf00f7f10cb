#pragma once

// Helpers shared by the AVX-512 kernel files: 4-bit rows, their group parameters and bf16 conversion.
// Internal to the kernels folder; every includer compiles it under the same target options.

#include "vlm/kernels/avx512_lanes.hpp"
#include "vlm/weights/tensor_views.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

// Every AVX-512 kernel file compiles its code between these two: the instruction sets of both AVX-512
// levels (only the Avx512Bf16 backend reaches BF16 and VNNI instructions), and quiet about the
// deliberately undefined vectors inside GCC 12's own AVX-512 intrinsics.
#if defined(__clang__)
// clang knows no target pragma; its attribute pragma gives every function in the region the same set.
// clang-format off
#define TAVIMOND_AVX512_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"avx512f,avx512bw,avx512vl,avx512dq,avx512bf16,avx512vnni,fma\"))), apply_to = function)")
// clang-format on
#define TAVIMOND_AVX512_END _Pragma("clang attribute pop")
#else
#define TAVIMOND_AVX512_BEGIN                                                                  \
  _Pragma("GCC push_options")                                                                  \
      _Pragma("GCC target(\"avx512f,avx512bw,avx512vl,avx512dq,avx512bf16,avx512vnni,fma\")")  \
          _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuninitialized\"") \
              _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define TAVIMOND_AVX512_END _Pragma("GCC diagnostic pop") _Pragma("GCC pop_options")
#endif

TAVIMOND_AVX512_BEGIN

namespace tavimond::vlm::kernels::avx512 {

#define TAVIMOND_ALWAYS_INLINE [[gnu::always_inline]] inline

constexpr std::int64_t kLanes = 16;

TAVIMOND_ALWAYS_INLINE __m512 bf16x16ToFloat(__m256i bits) {
  return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(bits), 16));
}

TAVIMOND_ALWAYS_INLINE __m512 iota16() {
  return _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// Scales and biases of up to 16 groups starting at `group`, as floats.
TAVIMOND_ALWAYS_INLINE void loadGroupParameters(const QuantizedMatrix& w, std::int64_t row,
                                                std::int64_t group, __m512& scales, __m512& biases) {
  const std::int64_t count = std::min<std::int64_t>(kLanes, w.groupsPerRow() - group);
  const __mmask16 mask = firstLanes(count);
  const std::int64_t offset = row * w.groupsPerRow() + group;
  scales = bf16x16ToFloat(_mm256_maskz_loadu_epi16(mask, w.scales + offset));
  biases = bf16x16ToFloat(_mm256_maskz_loadu_epi16(mask, w.biases + offset));
}

// The 16 values a code can stand for in group g (lane g of the parameters): scale · q + bias.
TAVIMOND_ALWAYS_INLINE __m512 groupTable(__m512 scales, __m512 biases, std::int64_t g) {
  const __m512i lane = _mm512_set1_epi32(static_cast<int>(g));
  return _mm512_fmadd_ps(iota16(), _mm512_permutexvar_ps(lane, scales), _mm512_permutexvar_ps(lane, biases));
}

TAVIMOND_ALWAYS_INLINE const std::uint8_t* rowBytes(const QuantizedMatrix& w, std::int64_t row) {
  return reinterpret_cast<const std::uint8_t*>(w.packed + row * w.wordsPerRow());
}

// 16 packed bytes as one code byte per 32-bit lane; the low nibble is the even element of the pair.
TAVIMOND_ALWAYS_INLINE __m512i loadCodes(const std::uint8_t* bytes) {
  return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

// One group of 64 activations rounded to int8 with step max|x| / 127: rounded[v] holds values 16v … 16v + 15
// as int32 lanes. x / max|x| lies in [-1, 1] exactly, so the values stay in [-127, 127] without a clamp,
// and a tiny maximum cannot overflow a reciprocal; an all-zero group gets zero values and a zero step.
struct Int8Group {
  float step;
  // step times the sum of the rounded values, not of x: the bias then meets the same activations as the
  // codes, so the rounding errors are weighted by the dequantized weights (centred about zero) rather
  // than by the raw codes (all positive), which makes them about three times smaller on real layers.
  float roundedSum;
};

TAVIMOND_ALWAYS_INLINE Int8Group roundGroupToInt8(const float* x, __m512i rounded[4]) {
  __m512 amax = _mm512_setzero_ps();
  for (int v = 0; v < 4; ++v) amax = _mm512_max_ps(amax, _mm512_abs_ps(_mm512_loadu_ps(x + 16 * v)));
  const float largest = _mm512_reduce_max_ps(amax);
  const __m512 divisor = _mm512_set1_ps(largest > 0.0f ? largest : 1.0f);
  __m512i total = _mm512_setzero_si512();
  for (int v = 0; v < 4; ++v) {
    rounded[v] = _mm512_cvtps_epi32(
        _mm512_mul_ps(_mm512_div_ps(_mm512_loadu_ps(x + 16 * v), divisor), _mm512_set1_ps(127.0f)));
    total = _mm512_add_epi32(total, rounded[v]);
  }
  const float step = largest / 127.0f;
  return {step, step * static_cast<float>(_mm512_reduce_add_epi32(total))};
}

}  // namespace tavimond::vlm::kernels::avx512

#undef TAVIMOND_ALWAYS_INLINE
TAVIMOND_AVX512_END
