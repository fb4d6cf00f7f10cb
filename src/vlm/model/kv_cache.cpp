#include "vlm/model/kv_cache.hpp"

#include <algorithm>
#include <stdexcept>

namespace tavimond::vlm {

KvCache::KvCache(const TextConfig& config)
    : width_(config.kvWidth()),
      keys_(static_cast<std::size_t>(config.layers)),
      values_(static_cast<std::size_t>(config.layers)) {}

void KvCache::reserve(std::int64_t tokens) {
  if (tokens <= capacity_) return;
  const auto floats = static_cast<std::size_t>(tokens * width_);
  const auto used = static_cast<std::size_t>(size_ * width_);
  for (auto* side : {&keys_, &values_}) {
    for (auto& layer : *side) {
      auto grown = std::make_unique_for_overwrite<float[]>(floats);
      if (used > 0) std::copy_n(layer.get(), used, grown.get());
      layer = std::move(grown);
    }
  }
  capacity_ = tokens;
}

void KvCache::prepare(std::int64_t count) {
  if (count < 0) throw std::invalid_argument("KvCache: negative token count");
  if (size_ + count > capacity_) reserve(std::max(size_ + count, 2 * capacity_));
}

void KvCache::commit(std::int64_t count) {
  if (count < 0 || size_ + count > capacity_) throw std::logic_error("KvCache: commit beyond the prepared rows");
  size_ += count;
}

}  // namespace tavimond::vlm
