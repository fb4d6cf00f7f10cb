#pragma once

// Memory for large working arrays (scratch blocks, the key/value cache, the decoder's rows): 64-byte
// aligned, uninitialised, and from 2 MiB on advised to the kernel for huge pages. A first touch of a
// 4 KiB page costs tens of microseconds on a virtual machine, so a caption's few hundred megabytes of fresh
// buffers would otherwise cost about a second; one huge page covers 512 small ones.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace tavimond::vlm {

// Throws std::bad_alloc. Free with the same size.
std::byte* allocateLarge(std::size_t bytes);
void freeLarge(std::byte* data, std::size_t bytes) noexcept;

// Maps every page of the writable memory [data, data + bytes) now, in one call, with huge pages where whole
// ones fit, where they would otherwise be mapped one 4 KiB fault at a time by the first writes (for fresh
// heap memory about to be filled). A hint: the contents are unchanged, and where the system cannot, the
// pages are mapped as they are touched.
void mapForWriting(void* data, std::size_t bytes) noexcept;

// An owned array of trivially copyable T in such memory, uninitialised, that can only grow.
template <typename T>
class LargeArray {
 public:
  LargeArray() = default;
  explicit LargeArray(std::size_t count)
      : data_(count > 0 ? reinterpret_cast<T*>(allocateLarge(count * sizeof(T))) : nullptr), size_(count) {}
  ~LargeArray() { reset(); }
  LargeArray(LargeArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  LargeArray& operator=(LargeArray&& other) noexcept {
    if (this != &other) {
      reset();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  LargeArray(const LargeArray&) = delete;
  LargeArray& operator=(const LargeArray&) = delete;

  // Makes room for at least `count` elements; the contents are not kept.
  void reserveDiscarding(std::size_t count) {
    if (count > size_) *this = LargeArray(count);
  }

  T* data() const { return data_; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) const { return data_[i]; }

 private:
  void reset() noexcept {
    if (data_ != nullptr) freeLarge(reinterpret_cast<std::byte*>(data_), size_ * sizeof(T));
    data_ = nullptr;
    size_ = 0;
  }
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tavimond::vlm
