/*
 * Checks the dtype and shape of tensors in an open weight file and hands back raw-pointer views of
 * them. quantizedMatrix, bf16Tensor and bf16Matrix first go through typedTensor, which looks the
 * tensor up and insists on its dtype; only then does dataOf cast the bytes. asMatrix merely
 * reshapes a view that already exists.
 */
#include "vlm/weights/tensor_views.hpp"

#include "vlm/weights/safetensors.hpp"
#include "vlm/weights/weights_error.hpp"

#include <stdexcept>
#include <string>

namespace tavimond::vlm {
namespace {

std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

[[noreturn]] void fail(const SafetensorsFile& file, std::string_view name, const std::string& what) {
  throw WeightsError(file.path().string() + ": tensor '" + std::string(name) + "': " + what);
}

// The result refers into the file's own tensor list. Keep it a reference: bytes() finds the data
// by that address.
const TensorInfo& typedTensor(const SafetensorsFile& file, std::string_view name, DType dtype) {
  const TensorInfo& info = file.tensor(name);
  if (info.dtype != dtype)
    fail(file, name,
         "is " + std::string(dtypeName(info.dtype)) + ", expected " + std::string(dtypeName(dtype)));
  return info;
}

// Checks nothing itself: T must have the element size of the dtype already confirmed by
// typedTensor.
template <typename T>
const T* dataOf(const SafetensorsFile& file, const TensorInfo& info) {
  return reinterpret_cast<const T*>(file.bytes(info).data());
}

}  // namespace

std::int64_t Bf16Tensor::elementCount() const {
  std::int64_t count = 1;
  for (const auto extent : shape) count *= extent;
  return count;
}

QuantizedMatrix quantizedMatrix(const SafetensorsFile& file, std::string_view prefix) {
  const std::string base(prefix);
  const TensorInfo& weight = typedTensor(file, base + ".weight", DType::u32);
  const TensorInfo& scales = typedTensor(file, base + ".scales", DType::bf16);
  const TensorInfo& biases = typedTensor(file, base + ".biases", DType::bf16);
  if (weight.shape.size() != 2 || weight.shape[0] == 0 || weight.shape[1] == 0)
    fail(file, weight.name, "shape " + shapeText(weight.shape) + " is not a non-empty matrix");
  const std::int64_t rows = weight.shape[0];
  // A weight shape of [2, 16] gives 128 values per row, hence two groups, and scales and biases
  // must then both be [2, 2].
  const std::int64_t cols =
      weight.shape[1] * kQuantValuesPerWord;  // fits: the shape was checked against the file size
  if (cols % kQuantGroupSize != 0)
    fail(file, weight.name,
         "row of " + std::to_string(cols) + " values is not a whole number of groups of 64");
  const std::vector<std::int64_t> groupShape{rows, cols / kQuantGroupSize};
  for (const TensorInfo* side : {&scales, &biases})
    if (side->shape != groupShape)
      fail(file, side->name, "shape " + shapeText(side->shape) + " does not match " + shapeText(groupShape));
  return QuantizedMatrix{dataOf<std::uint32_t>(file, weight), dataOf<std::uint16_t>(file, scales),
                         dataOf<std::uint16_t>(file, biases), rows, cols};
}

Bf16Tensor bf16Tensor(const SafetensorsFile& file, std::string_view name) {
  const TensorInfo& info = typedTensor(file, name, DType::bf16);
  // The shape is copied into the view; only the data pointer depends on the file.
  return Bf16Tensor{dataOf<std::uint16_t>(file, info), info.shape};
}

Bf16Matrix bf16Matrix(const SafetensorsFile& file, std::string_view name) {
  const TensorInfo& info = typedTensor(file, name, DType::bf16);
  if (info.shape.size() != 2) fail(file, name, "shape " + shapeText(info.shape) + " is not a matrix");
  return Bf16Matrix{dataOf<std::uint16_t>(file, info), info.shape[0], info.shape[1]};
}

Bf16Matrix asMatrix(const Bf16Tensor& tensor) {
  if (tensor.shape.empty()) throw std::invalid_argument("asMatrix: a scalar is not a matrix");
  const std::int64_t rows = tensor.shape[0];
  // Zero rows would divide by zero, so they give zero columns. A shape of [8, 2, 3] becomes 8 by
  // 6, and [5] becomes 5 by 1.
  return Bf16Matrix{tensor.data, rows, rows == 0 ? 0 : tensor.elementCount() / rows};
}

}  // namespace tavimond::vlm
