/*
 * Expands stored weights to float32: one row of 4-bit codes using a scale and bias per group, or a
 * plain run of bf16 values.
 */
#include "vlm/weights/dequantize.hpp"

#include "vlm/weights/bf16.hpp"

#include <stdexcept>
#include <string>

namespace tavimond::vlm {

void dequantizeRow(const QuantizedMatrix& w, std::int64_t row, float* out) {
  if (row < 0 || row >= w.rows)
    throw std::out_of_range("row " + std::to_string(row) + " outside a matrix of " + std::to_string(w.rows) +
                            " rows");
  // Codes, scales and biases each have their own row stride.
  const std::uint32_t* words = w.packed + row * w.wordsPerRow();
  const std::uint16_t* scales = w.scales + row * w.groupsPerRow();
  const std::uint16_t* biases = w.biases + row * w.groupsPerRow();
  for (std::int64_t g = 0; g < w.groupsPerRow(); ++g) {
    const float scale = bf16ToFloat(scales[g]);
    const float bias = bf16ToFloat(biases[g]);
    // `k` counts along the whole row, as quantizedCode() expects. Scale 0.5, bias -2 and code 6
    // give 1.0.
    for (std::int64_t k = g * kQuantGroupSize; k < (g + 1) * kQuantGroupSize; ++k)
      out[k] = scale * static_cast<float>(quantizedCode(words, k)) + bias;
  }
}

void bf16ToFloat(const std::uint16_t* src, float* dst, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) dst[i] = bf16ToFloat(src[i]);
}

}  // namespace tavimond::vlm
