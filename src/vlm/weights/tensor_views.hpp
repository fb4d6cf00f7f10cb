#pragma once

// Typed, non-owning views of weight tensors: plain data that the kernels read through raw pointers.
// A view points into the SafetensorsFile it came from, which must outlive it.

#include <cstdint>
#include <string_view>
#include <vector>

namespace tavimond::vlm {

class SafetensorsFile;

// Affine 4-bit quantization with groups of 64 along a row: ŵ[r][k] = scale[r][k/64] · q + bias[r][k/64],
// q in 0..15. Element k of a row sits in word k/8 at bits 4·(k%8) (lowest nibble first). Scales may be
// negative; the bias is an additive offset, not a zero point.
inline constexpr std::int64_t kQuantGroupSize = 64;
inline constexpr std::int64_t kQuantValuesPerWord = 8;

struct QuantizedMatrix {
  const std::uint32_t* packed = nullptr;  // [rows][cols / 8]
  const std::uint16_t* scales = nullptr;  // bf16 [rows][cols / 64]
  const std::uint16_t* biases = nullptr;  // bf16 [rows][cols / 64]
  std::int64_t rows = 0;                  // output features
  std::int64_t cols = 0;                  // input features, a positive multiple of 64

  std::int64_t wordsPerRow() const { return cols / kQuantValuesPerWord; }
  std::int64_t groupsPerRow() const { return cols / kQuantGroupSize; }
};

// Row-major bf16 matrix [rows][cols], rows contiguous.
struct Bf16Matrix {
  const std::uint16_t* data = nullptr;
  std::int64_t rows = 0;
  std::int64_t cols = 0;
};

// A bf16 tensor of any rank (norm weights, biases, the channels-last patch convolution, ...).
struct Bf16Tensor {
  const std::uint16_t* data = nullptr;
  std::vector<std::int64_t> shape;

  std::int64_t elementCount() const;
};

// The triplet `<prefix>.weight` (U32 [rows, cols/8]), `<prefix>.scales` and `<prefix>.biases`
// (BF16 [rows, cols/64]). Throws WeightsError naming the file and tensor when one is missing or the
// three do not agree.
QuantizedMatrix quantizedMatrix(const SafetensorsFile& file, std::string_view prefix);

// A BF16 tensor of any rank; throws WeightsError when missing or of another dtype.
Bf16Tensor bf16Tensor(const SafetensorsFile& file, std::string_view name);

// A BF16 tensor of rank 2; throws WeightsError otherwise.
Bf16Matrix bf16Matrix(const SafetensorsFile& file, std::string_view name);

// Views a tensor of rank >= 1 as [shape[0], product of the other extents].
Bf16Matrix asMatrix(const Bf16Tensor& tensor);

}  // namespace tavimond::vlm
