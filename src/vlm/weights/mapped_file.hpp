#pragma once

// A whole file mapped read-only into memory. Weight files are gigabytes: mapping lets the kernel page
// them in on demand and share them between processes instead of copying them onto the heap.

#include <cstddef>
#include <filesystem>
#include <span>

namespace tavimond::vlm {

class MappedFile {
 public:
  MappedFile() = default;
  // Throws WeightsError naming the path when the file cannot be opened, is empty or cannot be mapped.
  explicit MappedFile(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::byte> bytes() const { return {data_, size_}; }

 private:
  void unmap() noexcept;

  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tavimond::vlm
