#include "vlm/ops/exp.hpp"

#include "vlm/kernels/avx512_lanes.hpp"
#include "vlm/kernels/kernel_isa.hpp"

#include <cmath>

// GCC 12 reports the undefined lanes of its own AVX-512 helpers as uninitialised, and warns that a
// vector argument changes the ABI of functions that never leave this file.
#if !defined(__clang__)  // a warning of GCC only
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wpsabi"
#include "vlm/ops/exp_avx512.hpp"

namespace tavimond::vlm::ops {
namespace {

__attribute__((target("avx512f"))) void expAvx512(float* x, std::int64_t count) {
  std::int64_t k = 0;
  for (; k + 16 <= count; k += 16) _mm512_storeu_ps(x + k, detail::exp16(_mm512_loadu_ps(x + k)));
  if (k < count) {
    const auto tail = kernels::avx512::firstLanes(count - k);
    _mm512_mask_storeu_ps(x + k, tail, detail::exp16(_mm512_maskz_loadu_ps(tail, x + k)));
  }
}

void expPortable(float* x, std::int64_t count) {
  for (std::int64_t k = 0; k < count; ++k) x[k] = std::exp(x[k]);
}

using ExpKernel = void (*)(float*, std::int64_t);

ExpKernel chosen() {
  const KernelIsa isa = bestKernelIsa();
  return isa == KernelIsa::avx512 || isa == KernelIsa::avx512Bf16 ? expAvx512 : expPortable;
}

}  // namespace

void expInPlace(float* x, std::int64_t count) {
  static const ExpKernel kernel = chosen();
  kernel(x, count);
}

}  // namespace tavimond::vlm::ops
