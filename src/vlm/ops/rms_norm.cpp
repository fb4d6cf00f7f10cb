#include "vlm/ops/rms_norm.hpp"

#include "vlm/kernels/avx512_lanes.hpp"
#include "vlm/kernels/kernel_isa.hpp"

#include <immintrin.h>

#include <cmath>

namespace tavimond::vlm::ops {
namespace {

using RmsNormKernel = void (*)(const float*, std::int64_t, std::int64_t, std::int64_t, const float*, float,
                               float*, std::int64_t);

float inverseRoot(double squares, std::int64_t width, float eps) {
  return static_cast<float>(1.0 / std::sqrt(squares / double(width) + double(eps)));
}

void rmsNormPortable(const float* x, std::int64_t ldx, std::int64_t rows, std::int64_t width,
                     const float* weight, float eps, float* out, std::int64_t ldo) {
  for (std::int64_t r = 0; r < rows; ++r) {
    const float* in = x + r * ldx;
    float* o = out + r * ldo;
    // Eight running sums: one chain of dependent additions would wait out the adder's latency at every
    // value (this norm runs on one thread between the parallel products of a decoding step).
    double partial[8] = {};
    std::int64_t k = 0;
    for (; k + 8 <= width; k += 8)
      for (int j = 0; j < 8; ++j) partial[j] += double(in[k + j]) * in[k + j];
    for (; k < width; ++k) partial[0] += double(in[k]) * in[k];
    double squares = 0;
    for (const double p : partial) squares += p;
    const float scale = inverseRoot(squares, width, eps);
    for (k = 0; k < width; ++k) o[k] = weight[k] * (in[k] * scale);
  }
}

// The portable loop's operations in the same order, its eight running sums as the lanes of one vector:
// the square of a float is exact in double, so the fused multiply-add rounds as the separate addition
// did, and the results are the same to the bit (GCC 12 at -O2 leaves the portable loop scalar).
__attribute__((target("avx512f"))) void rmsNormAvx512(const float* x, std::int64_t ldx, std::int64_t rows,
                                                      std::int64_t width, const float* weight, float eps,
                                                      float* out, std::int64_t ldo) {
  for (std::int64_t r = 0; r < rows; ++r) {
    const float* in = x + r * ldx;
    float* o = out + r * ldo;
    __m512d sums = _mm512_setzero_pd();
    std::int64_t k = 0;
    for (; k + 8 <= width; k += 8) {
      const __m512d v = _mm512_cvtps_pd(_mm256_loadu_ps(in + k));
      sums = _mm512_fmadd_pd(v, v, sums);
    }
    alignas(64) double partial[8];
    _mm512_store_pd(partial, sums);
    for (; k < width; ++k) partial[0] += double(in[k]) * in[k];
    double squares = 0;
    for (const double p : partial) squares += p;
    const __m512 scale = _mm512_set1_ps(inverseRoot(squares, width, eps));
    for (k = 0; k < width; k += 16) {
      const auto mask = kernels::avx512::firstLanes(width - k);
      const __m512 scaled = _mm512_mul_ps(_mm512_maskz_loadu_ps(mask, in + k), scale);
      _mm512_mask_storeu_ps(o + k, mask, _mm512_mul_ps(_mm512_maskz_loadu_ps(mask, weight + k), scaled));
    }
  }
}

RmsNormKernel chosen() {
  const KernelIsa isa = bestKernelIsa();
  return isa == KernelIsa::avx512 || isa == KernelIsa::avx512Bf16 ? rmsNormAvx512 : rmsNormPortable;
}

}  // namespace

void rmsNorm(const float* x, std::int64_t ldx, std::int64_t rows, std::int64_t width, const float* weight,
             float eps, float* out, std::int64_t ldo) {
  static const RmsNormKernel kernel = chosen();
  kernel(x, ldx, rows, width, weight, eps, out, ldo);
}

}  // namespace tavimond::vlm::ops
