#pragma once

// How the decoding products cut their work (the AVX-512 levels, m < kBf16ActivationMinRows): each output's
// rows in pieces of about kDecodePieceBytes of weights, a multiple of four rows (the last piece of an
// output may be shorter), the outputs' pieces one after another, run by ThreadPool::parallelForShares.

#include "vlm/weights/tensor_views.hpp"

#include <algorithm>
#include <cstdint>

namespace tavimond::vlm::kernels {

inline constexpr std::int64_t kDecodePieceBytes = 64 << 10;

// Rows per piece for matrices of `cols` columns (codes, scales and biases of a row counted).
inline std::int64_t decodePieceRows(std::int64_t cols) {
  const std::int64_t rowBytes = cols / 2 + cols / kQuantGroupSize * 4;
  return (std::max<std::int64_t>(1, kDecodePieceBytes / rowBytes) + 3) / 4 * 4;
}

// Pieces of a matrix of `rows` rows.
inline std::int64_t decodePieces(std::int64_t rows, std::int64_t pieceRows) {
  return (rows + pieceRows - 1) / pieceRows;
}

}  // namespace tavimond::vlm::kernels
