#pragma once

// Every safetensors file of a model folder, mapped, with lookup by tensor name across them. The folder's
// index file is not consulted: some published folders ship an index that names other files, so the
// tensor list comes from the headers themselves.

#include "vlm/weights/safetensors.hpp"
#include "vlm/weights/tensor_views.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace tavimond::vlm {

class ModelWeights {
 public:
  // Maps every *.safetensors file of the folder. Throws WeightsError when there is none, when one is
  // malformed, or when two files hold a tensor of the same name.
  static ModelWeights open(const std::filesystem::path& folder);

  bool contains(std::string_view tensorName) const { return fileWith(tensorName) != nullptr; }
  // The file holding the tensor, or nullptr.
  const SafetensorsFile* fileWith(std::string_view tensorName) const;

  // Views into the mapped files (valid while this object lives); throw WeightsError naming the tensor.
  QuantizedMatrix quantized(std::string_view prefix) const;
  Bf16Tensor bf16(std::string_view name) const;
  // A bf16 vector of exactly `length` values, widened to float32.
  std::vector<float> floatVector(std::string_view name, std::int64_t length) const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  const SafetensorsFile& fileFor(std::string_view tensorName) const;

  std::filesystem::path folder_;
  std::vector<SafetensorsFile> files_;
};

}  // namespace tavimond::vlm
