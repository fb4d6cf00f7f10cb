/*
 * Hands out memory blocks and takes them back for reuse. A block moves between two states, active
 * and idle: acquire takes a fitting idle block or allocates one, and a ScratchBuffer that is
 * destroyed or overwritten gives its block back. One mutex guards the idle map and the byte
 * counters, which count whole capacities, not requested sizes.
 */
#include "vlm/runtime/scratch_pool.hpp"

#include "vlm/runtime/large_buffer.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <new>
#include <utility>

namespace tavimond::vlm {
namespace {

constexpr std::size_t kGranule = 4096;  // sizes round up to this, so near sizes share blocks

// Gives 4096 for 0 and 8192 for 5000; the check keeps the addition from wrapping round to a tiny
// size.
std::size_t roundUp(std::size_t bytes) {
  if (bytes > SIZE_MAX - kGranule) throw std::bad_alloc();
  return (std::max<std::size_t>(bytes, 1) + kGranule - 1) / kGranule * kGranule;
}

}  // namespace

ScratchBuffer::~ScratchBuffer() { release(); }

ScratchBuffer::ScratchBuffer(ScratchBuffer&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ScratchBuffer& ScratchBuffer::operator=(ScratchBuffer&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::exchange(other.pool_, nullptr);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void ScratchBuffer::release() noexcept {
  // Passes capacity_, not size_, because the pool counts and frees blocks by their full allocated
  // size.
  if (pool_ != nullptr) pool_->giveBack(data_, capacity_);
  pool_ = nullptr;
  data_ = nullptr;
  size_ = capacity_ = 0;
}

ScratchPool::ScratchPool(std::size_t capBytes) : capBytes_(capBytes) {}

ScratchPool::~ScratchPool() {
  assert(activeBytes_ == 0 && "a scratch buffer outlived its pool");
  clear();
}

ScratchBuffer ScratchPool::acquire(std::size_t bytes) {
  const std::size_t capacity = roundUp(bytes);
  {
    std::lock_guard lock(mutex_);
    const auto it = idle_.lower_bound(capacity);
    // Takes the smallest block that fits, unless it wastes too much: a request for 5000 bytes
    // accepts blocks from 8192 to 16384.
    if (it != idle_.end() && it->first <= 2 * capacity) {
      std::byte* data = it->second.first;
      const std::size_t found = it->first;
      idle_.erase(it);
      idleBytes_ -= found;
      activeBytes_ += found;
      return ScratchBuffer(this, data, bytes, found);
    }
  }
  std::byte* data = allocateLarge(capacity);
  std::lock_guard lock(mutex_);
  activeBytes_ += capacity;
  // Only this path can raise the peak, since reusing a block leaves idle + active unchanged.
  peakBytes_ = std::max(peakBytes_, activeBytes_ + idleBytes_);
  return ScratchBuffer(this, data, bytes, capacity);
}

void ScratchPool::giveBack(std::byte* data, std::size_t capacity) noexcept {
  std::lock_guard lock(mutex_);
  activeBytes_ -= capacity;
  // A block above the cap is never kept; returning here also keeps the subtraction below from
  // wrapping.
  if (capacity > capBytes_) {
    freeLarge(data, capacity);
    return;
  }
  trimLocked(capBytes_ - capacity);
  idle_.emplace(capacity, std::make_pair(data, ++clock_));
  idleBytes_ += capacity;
}

void ScratchPool::trimLocked(std::size_t limit) noexcept {
  // The map is ordered by capacity, so finding the lowest return stamp takes a full scan. The
  // caller must hold mutex_.
  while (idleBytes_ > limit) {
    auto oldest = idle_.begin();
    for (auto it = idle_.begin(); it != idle_.end(); ++it)
      if (it->second.second < oldest->second.second) oldest = it;
    freeLarge(oldest->second.first, oldest->first);
    idleBytes_ -= oldest->first;
    idle_.erase(oldest);
  }
}

void ScratchPool::clear() {
  std::lock_guard lock(mutex_);
  trimLocked(0);
}

void ScratchPool::setCapBytes(std::size_t capBytes) {
  std::lock_guard lock(mutex_);
  capBytes_ = capBytes;
  trimLocked(capBytes_);
}

std::size_t ScratchPool::capBytes() const {
  std::lock_guard lock(mutex_);
  return capBytes_;
}
std::size_t ScratchPool::idleBytes() const {
  std::lock_guard lock(mutex_);
  return idleBytes_;
}
std::size_t ScratchPool::activeBytes() const {
  std::lock_guard lock(mutex_);
  return activeBytes_;
}
std::size_t ScratchPool::peakBytes() const {
  std::lock_guard lock(mutex_);
  return peakBytes_;
}

}  // namespace tavimond::vlm
