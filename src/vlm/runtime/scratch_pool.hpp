#pragma once

// Scratch buffers for activations and intermediate results. Buffers given back are kept for reuse up to
// a cap on the idle bytes, so the steady state of generation allocates nothing; clear() returns all idle
// memory to the system (on model load and unload).

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>

namespace tavimond::vlm {

class ScratchPool;

// A block of at least the requested size, 64-byte aligned, uninitialised. Returned to its pool when
// destroyed. Move-only.
class ScratchBuffer {
 public:
  ScratchBuffer() = default;
  ~ScratchBuffer();
  ScratchBuffer(ScratchBuffer&& other) noexcept;
  ScratchBuffer& operator=(ScratchBuffer&& other) noexcept;
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;

  std::byte* data() const { return data_; }
  std::size_t size() const { return size_; }  // the size asked for
  template <typename T>
  std::span<T> as() const {
    return {reinterpret_cast<T*>(data_), size_ / sizeof(T)};
  }

 private:
  friend class ScratchPool;
  ScratchBuffer(ScratchPool* pool, std::byte* data, std::size_t size, std::size_t capacity)
      : pool_(pool), data_(data), size_(size), capacity_(capacity) {}
  void release() noexcept;

  ScratchPool* pool_ = nullptr;
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class ScratchPool {
 public:
  static constexpr std::size_t kDefaultCapBytes = std::size_t{512} << 20;
  static constexpr std::size_t kAlignment = 64;

  explicit ScratchPool(std::size_t capBytes = kDefaultCapBytes);
  // Every buffer must have been returned before the pool goes away.
  ~ScratchPool();
  ScratchPool(const ScratchPool&) = delete;
  ScratchPool& operator=(const ScratchPool&) = delete;

  // Reuses an idle block of at least `bytes` (and at most twice that) or allocates a new one; throws
  // std::bad_alloc when memory runs out. Thread-safe.
  ScratchBuffer acquire(std::size_t bytes);
  template <typename T>
  ScratchBuffer acquireArray(std::size_t count) {
    return acquire(count * sizeof(T));
  }

  // Frees every idle block.
  void clear();
  // Lowers or raises the cap on idle bytes, freeing idle blocks (oldest first) above the new cap.
  void setCapBytes(std::size_t capBytes);

  std::size_t capBytes() const;
  std::size_t idleBytes() const;    // kept for reuse
  std::size_t activeBytes() const;  // handed out and not yet returned
  std::size_t peakBytes() const;    // highest idle + active since construction

 private:
  friend class ScratchBuffer;
  void giveBack(std::byte* data, std::size_t capacity) noexcept;
  void trimLocked(std::size_t limit) noexcept;

  mutable std::mutex mutex_;
  std::size_t capBytes_;
  std::size_t idleBytes_ = 0;
  std::size_t activeBytes_ = 0;
  std::size_t peakBytes_ = 0;
  std::uint64_t clock_ = 0;
  // Idle blocks by capacity, each with the time it came back (to evict the oldest first).
  std::multimap<std::size_t, std::pair<std::byte*, std::uint64_t>> idle_;
};

}  // namespace tavimond::vlm
