#pragma once

#include "vlm/weights/tensor_views.hpp"

#include <cstdint>

namespace tavimond::vlm {

// The 4-bit code of element k in a row of packed words.
inline unsigned quantizedCode(const std::uint32_t* rowWords, std::int64_t k) {
  return (rowWords[k / kQuantValuesPerWord] >> (4 * (k % kQuantValuesPerWord))) & 0xfu;
}

// out[k] = scale · q + bias for k < w.cols, computed in float32 exactly as the format defines it
// (the embedding lookup). Throws std::out_of_range for a row outside the matrix.
void dequantizeRow(const QuantizedMatrix& w, std::int64_t row, float* out);

}  // namespace tavimond::vlm
