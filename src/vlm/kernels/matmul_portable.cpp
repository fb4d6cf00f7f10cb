// Plain C++ kernels, the fallback for CPUs without AVX2. A 4-bit row is multiplied group by group
// (y = Σ_g scale_g · Σ q·x + bias_g · Σ x); other weight rows are expanded to float once and multiplied
// with every activation row.

#include "vlm/kernels/backends.hpp"
#include "vlm/weights/bf16.hpp"
#include "vlm/weights/tensor_views.hpp"

#include <vector>

namespace tavimond::vlm::kernels {
namespace {

// Weight rows handed out at a time by parallelChunks. Weight row n writes only column n of y, so
// chunks with different rows never store to the same element.
constexpr std::int64_t kRowsPerChunk = 16;

float dot(const float* a, const float* b, std::int64_t count) {
  float sum = 0.0f;
  for (std::int64_t k = 0; k < count; ++k) sum += a[k] * b[k];
  return sum;
}

// Multiplies weight rows [begin, end), each expanded to float by `expand`, with every activation row.
template <typename Expand>
void rowsTimesActivations(std::int64_t begin, std::int64_t end, std::int64_t depth, const float* x,
                          std::int64_t ldx, std::int64_t m, float* y, std::int64_t ldy, Expand expand) {
  // Kept per thread so later calls reuse the allocation. It still holds the previous row's values,
  // so `expand` must write all `depth` elements.
  thread_local std::vector<float> row;
  row.resize(static_cast<std::size_t>(depth));
  for (std::int64_t n = begin; n < end; ++n) {
    expand(n, row.data());
    for (std::int64_t i = 0; i < m; ++i) y[i * ldy + n] = dot(row.data(), x + i * ldx, depth);
  }
}

// `groupSums` holds this activation row's sums, one per group, in the same group order as the
// scales and biases.
float quantizedRowDot(const QuantizedMatrix& w, std::int64_t row, const float* x, const float* groupSums) {
  const std::uint32_t* words = w.packed + row * w.wordsPerRow();
  const std::uint16_t* scales = w.scales + row * w.groupsPerRow();
  const std::uint16_t* biases = w.biases + row * w.groupsPerRow();
  float total = 0.0f;
  for (std::int64_t g = 0; g < w.groupsPerRow(); ++g) {
    float lanes[kQuantValuesPerWord] = {};
    // A group is 8 words of 8 codes: group 1 reads words 8 to 15, which meet x[64] to x[127].
    for (std::int64_t word = g * 8; word < (g + 1) * 8; ++word) {
      const std::uint32_t bits = words[word];
      const float* xw = x + word * kQuantValuesPerWord;
      // The lowest nibble is the first column: for bits 0x21, lane 0 adds 1 · xw[0] and lane 1
      // adds 2 · xw[1].
      for (int t = 0; t < 8; ++t) lanes[t] += static_cast<float>((bits >> (4 * t)) & 0xfu) * xw[t];
    }
    const float codesTimesX =
        ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
    // Each weight is scale · q + bias, so the bias needs only the sum of x. With scale 0.5, bias
    // -1, codes 2 and 4 and x 3 and 1, this gives 0.5 · 10 - 1 · 4 = 1, the same as weights 0 and
    // 1 applied directly.
    total += bf16ToFloat(scales[g]) * codesTimesX + bf16ToFloat(biases[g]) * groupSums[g];
  }
  return total;
}

void quantized(const KernelContext& context, const QuantizedMatrix& w, const float* x, std::int64_t ldx,
               std::int64_t m, float* y, std::int64_t ldy) {
  // The sums depend on the activations alone, so they are filled once before the parallel loop,
  // which then only reads them.
  std::vector<float> groupSums(static_cast<std::size_t>(m * w.groupsPerRow()));
  for (std::int64_t i = 0; i < m; ++i)
    for (std::int64_t g = 0; g < w.groupsPerRow(); ++g) {
      float sum = 0.0f;
      for (std::int64_t k = g * kQuantGroupSize; k < (g + 1) * kQuantGroupSize; ++k) sum += x[i * ldx + k];
      groupSums[static_cast<std::size_t>(i * w.groupsPerRow() + g)] = sum;
    }
  parallelChunks(context, w.rows, kRowsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t n = begin; n < end; ++n)
      for (std::int64_t i = 0; i < m; ++i)
        y[i * ldy + n] = quantizedRowDot(w, n, x + i * ldx, groupSums.data() + i * w.groupsPerRow());
  });
}

void bf16(const KernelContext& context, const Bf16Matrix& w, const float* x, std::int64_t ldx, std::int64_t m,
          float* y, std::int64_t ldy) {
  parallelChunks(context, w.rows, kRowsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    rowsTimesActivations(begin, end, w.cols, x, ldx, m, y, ldy,
                         [&](std::int64_t n, float* out) { bf16ToFloat(w.data + n * w.cols, out, w.cols); });
  });
}

void f32(const KernelContext& context, const float* w, std::int64_t ldw, std::int64_t n, std::int64_t depth,
         const float* x, std::int64_t ldx, std::int64_t m, float* y, std::int64_t ldy) {
  parallelChunks(context, n, kRowsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    // These weights are already float, so they are used in place; `ldw` may exceed `depth`.
    for (std::int64_t j = begin; j < end; ++j)
      for (std::int64_t i = 0; i < m; ++i) y[i * ldy + j] = dot(w + j * ldw, x + i * ldx, depth);
  });
}

}  // namespace

const Backend& portableBackend() {
  // Built on the first call and never destroyed before exit, so callers can keep the reference.
  // The initializers follow the field order of Backend.
  static const Backend backend{quantized, bf16, f32};
  return backend;
}

}  // namespace tavimond::vlm::kernels
