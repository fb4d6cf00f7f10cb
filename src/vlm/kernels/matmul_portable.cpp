// Plain C++ kernels: the fallback for CPUs without AVX2, and the reference the vector kernels are tested
// against. Each weight row is expanded to float once and multiplied with every activation row.

#include "vlm/kernels/backends.hpp"
#include "vlm/weights/bf16.hpp"
#include "vlm/weights/dequantize.hpp"

#include <vector>

namespace tavimond::vlm::kernels {
namespace {

constexpr std::int64_t kRowsPerChunk = 16;

float dot(const float* a, const float* b, std::int64_t count) {
  float sum = 0.0f;
  for (std::int64_t k = 0; k < count; ++k) sum += a[k] * b[k];
  return sum;
}

// Multiplies weight rows [begin, end), each expanded to float by `expand`, with every activation row.
template <typename Expand>
void rowsTimesActivations(std::int64_t begin, std::int64_t end, std::int64_t depth, const float* x, std::int64_t ldx,
                          std::int64_t m, float* y, std::int64_t ldy, Expand expand) {
  thread_local std::vector<float> row;
  row.resize(static_cast<std::size_t>(depth));
  for (std::int64_t n = begin; n < end; ++n) {
    expand(n, row.data());
    for (std::int64_t i = 0; i < m; ++i) y[i * ldy + n] = dot(row.data(), x + i * ldx, depth);
  }
}

void quantized(const KernelContext& context, const QuantizedMatrix& w, const float* x, std::int64_t ldx, std::int64_t m,
               float* y, std::int64_t ldy) {
  parallelChunks(context, w.rows, kRowsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    rowsTimesActivations(begin, end, w.cols, x, ldx, m, y, ldy,
                         [&](std::int64_t n, float* out) { dequantizeRow(w, n, out); });
  });
}

void bf16(const KernelContext& context, const Bf16Matrix& w, const float* x, std::int64_t ldx, std::int64_t m, float* y,
          std::int64_t ldy) {
  parallelChunks(context, w.rows, kRowsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    rowsTimesActivations(begin, end, w.cols, x, ldx, m, y, ldy,
                         [&](std::int64_t n, float* out) { bf16ToFloat(w.data + n * w.cols, out, w.cols); });
  });
}

void f32(const KernelContext& context, const float* w, std::int64_t ldw, std::int64_t n, std::int64_t depth,
         const float* x, std::int64_t ldx, std::int64_t m, float* y, std::int64_t ldy) {
  parallelChunks(context, n, kRowsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t j = begin; j < end; ++j)
      for (std::int64_t i = 0; i < m; ++i) y[i * ldy + j] = dot(w + j * ldw, x + i * ldx, depth);
  });
}

}  // namespace

const Backend& portableBackend() {
  static const Backend backend{quantized, bf16, f32};
  return backend;
}

// Until the vector kernels land, every level runs the portable code.
const Backend& avx2Backend() { return portableBackend(); }

}  // namespace tavimond::vlm::kernels
