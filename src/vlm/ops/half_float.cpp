/*
 * Converts arrays between half and float, 16 values at a time with AVX-512 where the CPU supports
 * it and one at a time otherwise. Both public functions ask vectorised() on each call, and the
 * vector loops hand their leftovers to the header's single-value conversions.
 */
#include "vlm/ops/half_float.hpp"

#include "vlm/kernels/kernel_isa.hpp"

#include <immintrin.h>

namespace tavimond::vlm {
namespace {

__attribute__((target("avx512f"))) void halfToFloatAvx512(const std::uint16_t* src, float* dst,
                                                          std::int64_t count) {
  std::int64_t i = 0;
  for (; i + 16 <= count; i += 16)
    _mm512_storeu_ps(dst + i, _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i))));
  // With count = 35 the vector loop covers 0 to 31 and this one 32 to 34; the one-argument call
  // selects the inline overload, not the array one.
  for (; i < count; ++i) dst[i] = halfToFloat(src[i]);
}

__attribute__((target("avx512f"))) void floatToHalfAvx512(const float* src, std::uint16_t* dst,
                                                          std::int64_t count) {
  // The clamp gives the saturation; with x second, a NaN passes through both (max and min return their
  // second operand when either is NaN).
  const __m512 lowest = _mm512_set1_ps(-65504.0f), highest = _mm512_set1_ps(65504.0f);
  std::int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m512 clamped = _mm512_min_ps(highest, _mm512_max_ps(lowest, _mm512_loadu_ps(src + i)));
    // Rounding is fixed here to nearest, ties to even, whatever mode the thread has set. For
    // example, 70000 arrives clamped to 65504 and is stored as 0x7bff, as in floatToHalf.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        _mm512_cvtps_ph(clamped, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
  }
  for (; i < count; ++i) dst[i] = floatToHalf(src[i]);
}

bool vectorised() {
  static const bool avx512 = isSupported(KernelIsa::avx512);
  return avx512;
}

}  // namespace

void halfToFloat(const std::uint16_t* src, float* dst, std::int64_t count) {
  if (vectorised()) return halfToFloatAvx512(src, dst, count);
  for (std::int64_t i = 0; i < count; ++i) dst[i] = halfToFloat(src[i]);
}

void floatToHalf(const float* src, std::uint16_t* dst, std::int64_t count) {
  if (vectorised()) return floatToHalfAvx512(src, dst, count);
  for (std::int64_t i = 0; i < count; ++i) dst[i] = floatToHalf(src[i]);
}

}  // namespace tavimond::vlm
