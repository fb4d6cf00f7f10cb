#include "vlm/ops/layer_norm.hpp"

#include "vlm/kernels/avx512_lanes.hpp"
#include "vlm/kernels/kernel_isa.hpp"

#include <cmath>

// GCC 12 reports the undefined lanes of its own AVX-512 helpers as uninitialised.
#if !defined(__clang__)  // a warning of GCC only
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace tavimond::vlm::ops {
namespace {

using LayerNormKernel = void (*)(const float*, std::int64_t, std::int64_t, std::int64_t, const float*,
                                 const float*, float, float*, std::int64_t);

void layerNormPortable(const float* x, std::int64_t ldx, std::int64_t rows, std::int64_t width,
                       const float* weight, const float* bias, float eps, float* out, std::int64_t ldo) {
  for (std::int64_t r = 0; r < rows; ++r) {
    const float* in = x + r * ldx;
    float* o = out + r * ldo;
    // Two passes in double: the mean first, so the variance does not lose digits to a large mean.
    double sum = 0;
    for (std::int64_t k = 0; k < width; ++k) sum += in[k];
    const double mean = sum / static_cast<double>(width);
    double squares = 0;
    for (std::int64_t k = 0; k < width; ++k) squares += (in[k] - mean) * (in[k] - mean);
    const auto inverse = static_cast<float>(1.0 / std::sqrt(squares / static_cast<double>(width) + eps));
    const auto m = static_cast<float>(mean);
    for (std::int64_t k = 0; k < width; ++k) o[k] = (in[k] - m) * inverse * weight[k] + bias[k];
  }
}

// The same two passes in float over 16 lanes: each lane sums width / 16 values, which keeps the
// rounding near 1e-6 of the result for the widths of the tower (1024 and 4096).
__attribute__((target("avx512f"))) void layerNormAvx512(const float* x, std::int64_t ldx, std::int64_t rows,
                                                        std::int64_t width, const float* weight,
                                                        const float* bias, float eps, float* out,
                                                        std::int64_t ldo) {
  const std::int64_t whole = width / 16 * 16;
  const auto tail = kernels::avx512::firstLanes(width - whole);
  for (std::int64_t r = 0; r < rows; ++r) {
    const float* in = x + r * ldx;
    float* o = out + r * ldo;
    // Summed relative to the first value, so that a large common offset costs no digits.
    const __m512 shift = _mm512_set1_ps(in[0]);
    __m512 sum = _mm512_maskz_sub_ps(tail, _mm512_maskz_loadu_ps(tail, in + whole), shift);
    for (std::int64_t k = 0; k < whole; k += 16)
      sum = _mm512_add_ps(sum, _mm512_sub_ps(_mm512_loadu_ps(in + k), shift));
    const float mean = in[0] + _mm512_reduce_add_ps(sum) / static_cast<float>(width);
    const __m512 m = _mm512_set1_ps(mean);
    const __m512 lastDeviation = _mm512_maskz_sub_ps(tail, _mm512_maskz_loadu_ps(tail, in + whole), m);
    __m512 squares = _mm512_mul_ps(lastDeviation, lastDeviation);
    for (std::int64_t k = 0; k < whole; k += 16) {
      const __m512 d = _mm512_sub_ps(_mm512_loadu_ps(in + k), m);
      squares = _mm512_fmadd_ps(d, d, squares);
    }
    const __m512 inverse = _mm512_set1_ps(
        static_cast<float>(1.0 / std::sqrt(double(_mm512_reduce_add_ps(squares)) / double(width) + eps)));
    for (std::int64_t k = 0; k < whole; k += 16) {
      const __m512 scaled = _mm512_mul_ps(_mm512_sub_ps(_mm512_loadu_ps(in + k), m), inverse);
      _mm512_storeu_ps(o + k,
                       _mm512_fmadd_ps(scaled, _mm512_loadu_ps(weight + k), _mm512_loadu_ps(bias + k)));
    }
    if (tail != 0) {
      const __m512 scaled = _mm512_mul_ps(lastDeviation, inverse);
      _mm512_mask_storeu_ps(o + whole, tail,
                            _mm512_fmadd_ps(scaled, _mm512_maskz_loadu_ps(tail, weight + whole),
                                            _mm512_maskz_loadu_ps(tail, bias + whole)));
    }
  }
}

LayerNormKernel chosen() {
  const KernelIsa isa = bestKernelIsa();
  return isa == KernelIsa::avx512 || isa == KernelIsa::avx512Bf16 ? layerNormAvx512 : layerNormPortable;
}

}  // namespace

void layerNorm(const float* x, std::int64_t ldx, std::int64_t rows, std::int64_t width, const float* weight,
               const float* bias, float eps, float* out, std::int64_t ldo) {
  static const LayerNormKernel kernel = chosen();
  kernel(x, ldx, rows, width, weight, bias, eps, out, ldo);
}

}  // namespace tavimond::vlm::ops
