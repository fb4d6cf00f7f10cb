#include "vlm/model/kv_cache.hpp"

#include <algorithm>
#include <stdexcept>

namespace tavimond::vlm {

KvCache::KvCache(const TextConfig& config)
    : heads_(config.kvHeads),
      headDim_(config.headDim),
      keys_(static_cast<std::size_t>(config.layers)),
      values_(static_cast<std::size_t>(config.layers)) {}

void KvCache::reserve(std::int64_t tokens) {
  if (tokens <= capacity_) return;
  const auto floats = static_cast<std::size_t>(heads_ * tokens * headDim_);
  for (auto* side : {&keys_, &values_}) {
    for (auto& layer : *side) {
      LargeArray<float> grown(floats);
      for (std::int64_t head = 0; head < heads_ && size_ > 0; ++head)
        std::copy_n(layer.data() + head * capacity_ * headDim_, size_ * headDim_, grown.data() + head * tokens * headDim_);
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

void KvCache::store(std::int64_t layer, const float* keys, const float* values, std::int64_t count) {
  if (size_ + count > capacity_) throw std::logic_error("KvCache: store beyond the prepared rows");
  const std::int64_t width = heads_ * headDim_;
  float* keyBase = keys_[static_cast<std::size_t>(layer)].data();
  float* valueBase = values_[static_cast<std::size_t>(layer)].data();
  for (std::int64_t head = 0; head < heads_; ++head) {
    const std::int64_t at = (head * capacity_ + size_) * headDim_;
    for (std::int64_t t = 0; t < count; ++t) {
      std::copy_n(keys + t * width + head * headDim_, headDim_, keyBase + at + t * headDim_);
      std::copy_n(values + t * width + head * headDim_, headDim_, valueBase + at + t * headDim_);
    }
  }
}

ops::KeyValueView KvCache::view(std::int64_t layer) const {
  return {keys_[static_cast<std::size_t>(layer)].data(), values_[static_cast<std::size_t>(layer)].data(), headDim_,
          capacity_ * headDim_};
}

}  // namespace tavimond::vlm
