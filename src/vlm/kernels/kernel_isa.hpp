#pragma once

// Instruction-set levels the matrix kernels are written for, chosen at run time.

#include <string_view>
#include <vector>

namespace tavimond::vlm {

enum class KernelIsa {
  portable,    // plain C++, any x86-64 (and the reference the others are tested against)
  avx2,        // AVX2 + FMA
  avx512,      // AVX-512 F/BW/VL/DQ
  avx512Bf16,  // AVX-512 with BF16 dot products (and VNNI)
};

std::string_view kernelIsaName(KernelIsa isa);

// Every level this CPU runs, from Portable up.
const std::vector<KernelIsa>& supportedKernelIsas();

// The fastest level this CPU runs.
KernelIsa bestKernelIsa();

bool isSupported(KernelIsa isa);

}  // namespace tavimond::vlm
