#include "vlm/ops/activations.hpp"

#include "vlm/kernels/avx512_lanes.hpp"
#include "vlm/kernels/kernel_isa.hpp"
#include "vlm/ops/exp.hpp"

#include <algorithm>

// GCC 12 reports the undefined lanes of its own AVX-512 helpers as uninitialised, and warns that a
// vector argument changes the ABI of functions that never leave this file.
#if !defined(__clang__)  // a warning of GCC only
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wpsabi"
#include "vlm/ops/exp_avx512.hpp"

namespace tavimond::vlm::ops {
namespace {

// The same operations as the portable loop, 16 values at a time (e^−z from the same exp16 that
// expInPlace uses there, then one division and one product): the results are the same to the bit.
// A decoding step runs this on one thread between two parallel products, so it must not be slow.
__attribute__((target("avx512f"))) inline void siluGate16(float* gate, const float* up, __mmask16 mask) {
  const __m512 z = _mm512_maskz_loadu_ps(mask, gate);
  const __m512i sign = _mm512_set1_epi32(static_cast<int>(0x80000000u));
  const __m512 e = detail::exp16(_mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(z), sign)));
  const __m512 silu = _mm512_div_ps(z, _mm512_add_ps(_mm512_set1_ps(1.0f), e));
  _mm512_mask_storeu_ps(gate, mask, _mm512_mul_ps(silu, _mm512_maskz_loadu_ps(mask, up)));
}

__attribute__((target("avx512f"))) void siluGateAvx512(float* gate, const float* up, std::int64_t count) {
  std::int64_t k = 0;
  for (; k + 16 <= count; k += 16) siluGate16(gate + k, up + k, kernels::avx512::firstLanes(16));
  if (k < count) siluGate16(gate + k, up + k, kernels::avx512::firstLanes(count - k));
}

void siluGatePortable(float* gate, const float* up, std::int64_t count) {
  constexpr std::int64_t kBlock = 256;
  float negatedExp[kBlock];
  for (std::int64_t base = 0; base < count; base += kBlock) {
    const std::int64_t n = std::min(kBlock, count - base);
    for (std::int64_t k = 0; k < n; ++k) negatedExp[k] = -gate[base + k];
    expInPlace(negatedExp, n);
    for (std::int64_t k = 0; k < n; ++k)
      gate[base + k] = gate[base + k] / (1.0f + negatedExp[k]) * up[base + k];
  }
}

using SiluGateKernel = void (*)(float*, const float*, std::int64_t);

SiluGateKernel chosen() {
  const KernelIsa isa = bestKernelIsa();
  return isa == KernelIsa::avx512 || isa == KernelIsa::avx512Bf16 ? siluGateAvx512 : siluGatePortable;
}

}  // namespace

void siluGate(float* gate, const float* up, std::int64_t count) {
  static const SiluGateKernel kernel = chosen();
  kernel(gate, up, count);
}

}  // namespace tavimond::vlm::ops
