#pragma once

// Builds safetensors files in memory for tests: well-formed ones from tensor lists, and arbitrary ones from
// a raw header, to feed the parser what a damaged or hostile file would hold.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond::vlm::testing {

struct TensorBytes {
  std::string name;
  std::string dtype;
  std::vector<std::int64_t> shape;
  std::string bytes;
};

// 8-byte little-endian length, the header as given, then the data.
inline std::string safetensorsWithHeader(std::string_view header, std::string_view data) {
  std::string file;
  std::uint64_t length = header.size();
  for (int i = 0; i < 8; ++i) file.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  file.append(header);
  file.append(data);
  return file;
}

// Tensors laid out back to back in the given order; `headerPadding` spaces after the JSON shift the data
// block, to produce tensors that are not aligned to their element size.
inline std::string safetensorsFile(const std::vector<TensorBytes>& tensors, std::size_t headerPadding = 0) {
  std::string header = R"({"__metadata__":{"format":"mlx"})";
  std::string data;
  for (const auto& tensor : tensors) {
    header += ",\"" + tensor.name + "\":{\"dtype\":\"" + tensor.dtype + "\",\"shape\":[";
    for (std::size_t i = 0; i < tensor.shape.size(); ++i)
      header += (i ? "," : "") + std::to_string(tensor.shape[i]);
    header += "],\"data_offsets\":[" + std::to_string(data.size()) + "," +
              std::to_string(data.size() + tensor.bytes.size()) + "]}";
    data += tensor.bytes;
  }
  header += "}" + std::string(headerPadding, ' ');
  return safetensorsWithHeader(header, data);
}

template <typename T>
std::string bytesOf(const std::vector<T>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

}  // namespace tavimond::vlm::testing
