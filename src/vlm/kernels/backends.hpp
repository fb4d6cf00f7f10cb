#pragma once

// The kernels of each instruction-set level, behind one table. Internal to the kernels folder.

#include "vlm/kernels/matmul.hpp"
#include "vlm/runtime/thread_pool.hpp"

#include <functional>

namespace tavimond::vlm::kernels {

struct Backend {
  void (*quantized)(const KernelContext&, const QuantizedMatrix&, const float*, std::int64_t, std::int64_t, float*,
                    std::int64_t);
  void (*bf16)(const KernelContext&, const Bf16Matrix&, const float*, std::int64_t, std::int64_t, float*, std::int64_t);
  void (*f32)(const KernelContext&, const float*, std::int64_t, std::int64_t, std::int64_t, const float*, std::int64_t,
              std::int64_t, float*, std::int64_t);
};

const Backend& portableBackend();
const Backend& avx2Backend();
const Backend& avx512Backend();
const Backend& avx512Bf16Backend();

// Runs body(begin, end) over [0, count) in chunks of `grain`, on the context's pool when it has one.
inline void parallelChunks(const KernelContext& context, std::int64_t count, std::int64_t grain,
                           const std::function<void(std::int64_t, std::int64_t)>& body) {
  if (context.threads != nullptr) {
    context.threads->parallelFor(count, grain, body);
  } else {
    for (std::int64_t begin = 0; begin < count; begin += grain) body(begin, begin + grain < count ? begin + grain : count);
  }
}

}  // namespace tavimond::vlm::kernels
