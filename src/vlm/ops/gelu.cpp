#include "vlm/ops/gelu.hpp"

#include "vlm/kernels/avx512_lanes.hpp"
#include "vlm/kernels/kernel_isa.hpp"
#include "vlm/ops/exp.hpp"

#include <algorithm>
#include <cmath>

// As in exp.cpp: GCC 12's AVX-512 helpers and vector arguments of functions local to this file.
#if !defined(__clang__)  // a warning of GCC only
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wpsabi"
#include "vlm/ops/exp_avx512.hpp"

namespace tavimond::vlm::ops {
namespace {

// 0.5·x·(1 + tanh(u)) = x·σ(2u) = x / (1 + e^(−2u)) with u = √(2/π)(x + 0.044715x³): one exponential in
// place of a tanh. Exact in form, and without the cancellation of 1 + tanh(u) for large negative x.
constexpr float kMinusTwoScale = -2.0f * 0.7978845608028654f;  // −2·√(2/π)
constexpr float kCubic = 0.044715f;

void geluTanhPortable(float* x, std::int64_t count) {
  constexpr std::int64_t kChunk = 256;
  float e[kChunk];
  for (std::int64_t start = 0; start < count; start += kChunk) {
    const std::int64_t n = std::min(kChunk, count - start);
    float* v = x + start;
    for (std::int64_t i = 0; i < n; ++i) e[i] = kMinusTwoScale * (v[i] + kCubic * v[i] * v[i] * v[i]);
    expInPlace(e, n);
    for (std::int64_t i = 0; i < n; ++i) v[i] = v[i] / (1.0f + e[i]);
  }
}

__attribute__((target("avx512f"))) inline __m512 geluTanh16(__m512 v) {
  const __m512 inner = _mm512_fmadd_ps(_mm512_mul_ps(v, v), _mm512_set1_ps(kCubic), _mm512_set1_ps(1.0f));
  const __m512 e = detail::exp16(_mm512_mul_ps(_mm512_mul_ps(v, inner), _mm512_set1_ps(kMinusTwoScale)));
  return _mm512_div_ps(v, _mm512_add_ps(e, _mm512_set1_ps(1.0f)));
}

__attribute__((target("avx512f"))) void geluTanhAvx512(float* x, std::int64_t count) {
  std::int64_t k = 0;
  for (; k + 16 <= count; k += 16) _mm512_storeu_ps(x + k, geluTanh16(_mm512_loadu_ps(x + k)));
  if (k < count) {
    const auto tail = kernels::avx512::firstLanes(count - k);
    _mm512_mask_storeu_ps(x + k, tail, geluTanh16(_mm512_maskz_loadu_ps(tail, x + k)));
  }
}

using GeluKernel = void (*)(float*, std::int64_t);

GeluKernel chosen() {
  const KernelIsa isa = bestKernelIsa();
  return isa == KernelIsa::avx512 || isa == KernelIsa::avx512Bf16 ? geluTanhAvx512 : geluTanhPortable;
}

}  // namespace

void geluTanh(float* x, std::int64_t count) {
  static const GeluKernel kernel = chosen();
  kernel(x, count);
}

void geluErf(float* x, std::int64_t count) {
  constexpr float kInverseSqrt2 = 0.7071067811865476f;
  for (std::int64_t i = 0; i < count; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * kInverseSqrt2));
}

}  // namespace tavimond::vlm::ops
