/*
 * Probes the CPU on first use and keeps the levels it can run in one ascending list, which both
 * the pick of the fastest level and the check of a requested one then read.
 */
#include "vlm/kernels/kernel_isa.hpp"

#include <algorithm>

namespace tavimond::vlm {
namespace {

std::vector<KernelIsa> detect() {
  std::vector<KernelIsa> levels{KernelIsa::portable};
#if defined(__x86_64__)
  __builtin_cpu_init();
  // A level is tested only once the one below it has passed, so the list has no gaps and stays in
  // rising order; bestKernelIsa relies on that order when it takes the last entry.
  if (!(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))) return levels;
  levels.push_back(KernelIsa::avx2);
  if (!(__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq")))
    return levels;
  levels.push_back(KernelIsa::avx512);
  if (__builtin_cpu_supports("avx512bf16") && __builtin_cpu_supports("avx512vnni"))
    levels.push_back(KernelIsa::avx512Bf16);
#endif
  return levels;
}

}  // namespace

std::string_view kernelIsaName(KernelIsa isa) {
  switch (isa) {
    case KernelIsa::portable: return "portable";
    case KernelIsa::avx2: return "avx2";
    case KernelIsa::avx512: return "avx512";
    case KernelIsa::avx512Bf16: return "avx512-bf16";
  }
  return "unknown";
}

const std::vector<KernelIsa>& supportedKernelIsas() {
  static const std::vector<KernelIsa> levels = detect();
  return levels;
}

KernelIsa bestKernelIsa() { return supportedKernelIsas().back(); }

bool isSupported(KernelIsa isa) {
  const auto& levels = supportedKernelIsas();
  return std::find(levels.begin(), levels.end(), isa) != levels.end();
}

}  // namespace tavimond::vlm
