/*
 * Opens the safetensors files lying directly in a folder and finds tensors by searching those
 * files in turn. open() builds the list and refuses duplicate names, so a lookup has at most one
 * answer. Matrices and bf16 tensors are views that need this object alive, while floatVector()
 * returns its own copy.
 */
#include "vlm/model/model_weights.hpp"

#include "vlm/weights/bf16.hpp"
#include "vlm/weights/weights_error.hpp"

#include <algorithm>
#include <string>
#include <system_error>

namespace tavimond::vlm {

ModelWeights ModelWeights::open(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> paths;
  std::error_code error;
  // With the error_code overloads a failed listing ends the loop instead of throwing, so `error`
  // must be tested afterwards.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->path().extension() == ".safetensors" && it->is_regular_file()) paths.push_back(it->path());
  if (error) throw WeightsError(folder.string() + ": " + error.message());
  if (paths.empty()) throw WeightsError(folder.string() + ": no .safetensors file");
  // Directory order is unspecified; sorting makes the search order, and the file named in a
  // duplicate error, repeatable.
  std::sort(paths.begin(), paths.end());

  ModelWeights weights;
  weights.folder_ = folder;
  for (const auto& path : paths) {
    auto file = SafetensorsFile::open(path);
    // Names are compared before the file joins files_, or each tensor would clash with itself.
    for (const auto& tensor : file.tensors())
      if (weights.contains(tensor.name))
        throw WeightsError(path.string() + ": tensor '" + tensor.name + "' is also in another file");
    weights.files_.push_back(std::move(file));
  }
  return weights;
}

const SafetensorsFile* ModelWeights::fileWith(std::string_view tensorName) const {
  for (const auto& file : files_)
    if (file.find(tensorName) != nullptr) return &file;
  return nullptr;
}

const SafetensorsFile& ModelWeights::fileFor(std::string_view tensorName) const {
  if (const auto* file = fileWith(tensorName)) return *file;
  throw WeightsError(folder_.string() + ": no tensor '" + std::string(tensorName) + "'");
}

QuantizedMatrix ModelWeights::quantized(std::string_view prefix) const {
  // The ".weight" tensor alone selects the file, and only that file is handed on to build the
  // matrix.
  return quantizedMatrix(fileFor(std::string(prefix) + ".weight"), prefix);
}

Bf16Tensor ModelWeights::bf16(std::string_view name) const { return bf16Tensor(fileFor(name), name); }

std::vector<float> ModelWeights::floatVector(std::string_view name, std::int64_t length) const {
  const Bf16Tensor tensor = bf16(name);
  // The shape must have one dimension: [1, 8] is refused for length 8 although the count agrees.
  if (tensor.shape.size() != 1 || tensor.shape[0] != length)
    throw WeightsError(folder_.string() + ": tensor '" + std::string(name) + "' does not hold " +
                       std::to_string(length) + " values");
  std::vector<float> values(static_cast<std::size_t>(length));
  bf16ToFloat(tensor.data, values.data(), length);
  return values;
}

}  // namespace tavimond::vlm
