#pragma once

// The kernels of each instruction-set level, behind one table. Internal to the kernels folder.

#include "vlm/kernels/matmul.hpp"
#include "vlm/runtime/scratch_pool.hpp"
#include "vlm/runtime/thread_pool.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <span>

namespace tavimond::vlm::kernels {

struct Backend {
  void (*quantized)(const KernelContext&, const QuantizedMatrix&, const float*, std::int64_t, std::int64_t,
                    float*, std::int64_t);
  void (*bf16)(const KernelContext&, const Bf16Matrix&, const float*, std::int64_t, std::int64_t, float*,
               std::int64_t);
  void (*f32)(const KernelContext&, const float*, std::int64_t, std::int64_t, std::int64_t, const float*,
              std::int64_t, std::int64_t, float*, std::int64_t);
};

const Backend& portableBackend();
const Backend& avx2Backend();
const Backend& avx512Backend();
const Backend& avx512Bf16Backend();

// The AVX-512 decoding kernels (m < kBf16ActivationMinRows) for outputs that share their input and column
// count; vnni selects the integer path.
void avx512DecodeQuantized(const KernelContext& context, std::span<const QuantizedOutput> outputs,
                           const float* x, std::int64_t ldx, std::int64_t m, bool vnni);

// The AVX-512 bf16 product with an epilogue applied to each finished part of y (none when null); bf16
// selects the Avx512Bf16 level's products.
void avx512Bf16Product(const KernelContext& context, const Bf16Matrix& w, const float* x, std::int64_t ldx,
                       std::int64_t m, float* y, std::int64_t ldy, const OutputEpilogue* epilogue, bool bf16);

// The AVX-512 VNNI product of 4-bit weights with many activation rows, rounded to int8 per group.
void avx512Int8Quantized(const KernelContext& context, const QuantizedMatrix& w, const float* x,
                         std::int64_t ldx, std::int64_t m, float* y, std::int64_t ldy);

// avx512Int8Quantized for outputs that share their input and column count: the activations are rounded
// once for all of them, and their products run as one parallel loop.
void avx512Int8QuantizedMany(const KernelContext& context, std::span<const QuantizedOutput> outputs,
                             const float* x, std::int64_t ldx, std::int64_t m);

// matmulQuantizedCombined on the int8 path: a task expands the same rows of both matrices and makes both
// products of each activation tile, the second one in a small buffer.
void avx512Int8QuantizedCombined(const KernelContext& context, const QuantizedMatrix& first,
                                 const QuantizedMatrix& second, RowCombine combine, const float* x,
                                 std::int64_t ldx, std::int64_t m, float* y, std::int64_t ldy);

// Runs body(begin, end) over [0, count) in chunks of `grain`, on the context's pool when it has one.
inline void parallelChunks(const KernelContext& context, std::int64_t count, std::int64_t grain,
                           const std::function<void(std::int64_t, std::int64_t)>& body) {
  if (context.threads != nullptr) {
    context.threads->parallelFor(count, grain, body);
  } else {
    for (std::int64_t begin = 0; begin < count; begin += grain)
      body(begin, begin + grain < count ? begin + grain : count);
  }
}

inline std::int64_t threadCount(const KernelContext& context) {
  return context.threads != nullptr ? context.threads->size() : 1;
}

// The products that keep a block of weights in L2 while activation units (tiles, panels) stream past it
// split each block's units into runs: enough tasks for about four per thread, but no run shorter than
// minPerRun units where there are that many.
inline std::int64_t runsPerBlock(const KernelContext& context, std::int64_t blocks, std::int64_t units,
                                 std::int64_t minPerRun) {
  return std::clamp<std::int64_t>((4 * threadCount(context) + blocks - 1) / blocks, 1,
                                  std::max<std::int64_t>(1, units / minPerRun));
}

// Temporary memory for a kernel call: from the context's scratch pool when it has one, else the heap.
class TempBuffer {
 public:
  TempBuffer(const KernelContext& context, std::size_t bytes) {
    if (context.scratch != nullptr) {
      scratch_ = context.scratch->acquire(bytes);
      data_ = scratch_.data();
    } else {
      heap_.reset(static_cast<std::byte*>(::operator new (bytes == 0 ? 1 : bytes, std::align_val_t{64})));
      data_ = heap_.get();
    }
  }
  template <typename T>
  T* as() const {
    return reinterpret_cast<T*>(data_);
  }

 private:
  struct AlignedDelete {
    void operator()(std::byte* p) const { ::operator delete (p, std::align_val_t{64}); }
  };
  ScratchBuffer scratch_;
  std::unique_ptr<std::byte, AlignedDelete> heap_;
  std::byte* data_ = nullptr;
};

}  // namespace tavimond::vlm::kernels
