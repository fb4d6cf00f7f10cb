#pragma once

// safetensors: an 8-byte little-endian header length, a JSON header naming every tensor with its dtype,
// shape and byte range inside the data block, then the data block. The header is untrusted input: every
// length, offset, dtype and shape is checked before anything is read through it.

#include "vlm/weights/mapped_file.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond::vlm {

enum class DType { boolean, u8, i8, u16, i16, f16, bf16, u32, i32, f32, u64, i64, f64 };

std::size_t dtypeSize(DType dtype);
std::string_view dtypeName(DType dtype);  // as spelled in the header: "BF16", "U32", ...

struct TensorInfo {
  std::string name;
  DType dtype = DType::u8;
  std::vector<std::int64_t> shape;
  std::uint64_t begin = 0;  // byte range relative to the start of the data block
  std::uint64_t end = 0;

  std::int64_t elementCount() const;  // fits: checked against the byte range when parsed
  std::uint64_t byteCount() const { return end - begin; }
};

struct SafetensorsLayout {
  std::vector<TensorInfo> tensors;  // sorted by name, names unique
  std::map<std::string, std::string> metadata;
  std::uint64_t dataOffset = 0;  // file offset of the data block (8 + header length)
};

// Upper bound on the JSON header; real headers are a few hundred kilobytes.
inline constexpr std::uint64_t kMaxSafetensorsHeaderBytes = 100ull << 20;

// Parses and validates the layout of a whole file held in `file`. Throws WeightsError whose message starts
// with `fileName` on anything malformed: short file, oversized or non-JSON header, unknown dtype, negative
// or overflowing shape, byte range that does not match the shape, leaves the data block or overlaps
// another tensor, duplicate names.
SafetensorsLayout parseSafetensorsLayout(std::span<const std::byte> file, std::string_view fileName);

// A safetensors file mapped into memory. Tensor bytes stay in the mapping (tensors whose offset is not a
// multiple of their element size are copied once into aligned memory). Views handed out by this class and
// by the tensor-view functions point into it: keep it alive, and in place or moved, while they are used.
class SafetensorsFile {
 public:
  // Throws WeightsError naming the file.
  static SafetensorsFile open(const std::filesystem::path& path);

  SafetensorsFile(SafetensorsFile&&) noexcept = default;
  SafetensorsFile& operator=(SafetensorsFile&&) noexcept = default;

  const std::filesystem::path& path() const { return path_; }
  const std::vector<TensorInfo>& tensors() const { return layout_.tensors; }
  const std::map<std::string, std::string>& metadata() const { return layout_.metadata; }

  const TensorInfo* find(std::string_view name) const;    // nullptr when absent
  const TensorInfo& tensor(std::string_view name) const;  // throws WeightsError when absent

  // The tensor's bytes, aligned to its element size.
  std::span<const std::byte> bytes(const TensorInfo& tensor) const;

 private:
  SafetensorsFile() = default;

  std::filesystem::path path_;
  MappedFile mapping_;
  SafetensorsLayout layout_;
  std::vector<const std::byte*> data_;  // parallel to layout_.tensors
  std::vector<std::unique_ptr<std::byte[]>> realigned_;
};

}  // namespace tavimond::vlm
