/*
 * Keeps each layer's keys and values as one block per head, spaced capacity_ rows apart, in float_
 * or half_ as precision_ selects. A pass calls prepare() for room, stores its rows for every
 * layer, then calls commit(); size_ stays put until then, so all layers write at the same row
 * index. Growing replaces the buffers and changes the spacing, so a view taken before prepare() or
 * reserve() must not be used after it.
 */
#include "vlm/model/kv_cache.hpp"

#include "vlm/ops/half_float.hpp"

#include <algorithm>
#include <stdexcept>

namespace tavimond::vlm {

KvCache::KvCache(const TextConfig& config, KvPrecision precision)
    : precision_(precision), layers_(config.layers), heads_(config.kvHeads), headDim_(config.headDim) {
  for (auto* side : {&float_.keys, &float_.values}) side->resize(static_cast<std::size_t>(layers_));
  for (auto* side : {&half_.keys, &half_.values}) side->resize(static_cast<std::size_t>(layers_));
}

template <typename T>
void KvCache::grow(Rows<T>& rows, std::int64_t tokens) {
  const auto count = static_cast<std::size_t>(heads_ * tokens * headDim_);
  for (auto* side : {&rows.keys, &rows.values}) {
    for (auto& layer : *side) {
      LargeArray<T> grown(count);
      // Each head's block gets longer, so heads are moved one by one: with headDim 4, growing from
      // 2 to 4 tokens moves head 1 from value 8 to value 16. Only the size_ committed rows are
      // carried over; rows stored but not yet committed are lost.
      for (std::int64_t head = 0; head < heads_ && size_ > 0; ++head)
        std::copy_n(layer.data() + head * capacity_ * headDim_, size_ * headDim_,
                    grown.data() + head * tokens * headDim_);
      layer = std::move(grown);
    }
  }
}

void KvCache::reserve(std::int64_t tokens) {
  if (tokens <= capacity_) return;
  if (precision_ == KvPrecision::half) {
    grow(half_, tokens);
  } else {
    grow(float_, tokens);
  }
  // Updated last, because grow() still needs the old capacity_ to find each head in the old
  // buffers.
  capacity_ = tokens;
}

void KvCache::prepare(std::int64_t count) {
  if (count < 0) throw std::invalid_argument("KvCache: negative token count");
  // The larger of need and doubling wins: with size 10 and capacity 16, 10 more tokens give 32,
  // while 30 more give 40.
  if (size_ + count > capacity_) reserve(std::max(size_ + count, 2 * capacity_));
}

void KvCache::commit(std::int64_t count) {
  if (count < 0 || size_ + count > capacity_)
    throw std::logic_error("KvCache: commit beyond the prepared rows");
  size_ += count;
}

void KvCache::store(std::int64_t layer, const float* keys, const float* values, std::int64_t count) {
  for (std::int64_t head = 0; head < heads_; ++head) storeHead(layer, head, keys, values, count);
}

void KvCache::storeHead(std::int64_t layer, std::int64_t head, const float* keys, const float* values,
                        std::int64_t count) {
  if (size_ + count > capacity_) throw std::logic_error("KvCache: store beyond the prepared rows");
  if (head < 0 || head >= heads_) throw std::logic_error("KvCache: no such head");
  const std::int64_t width = heads_ * headDim_;
  const auto l = static_cast<std::size_t>(layer);
  // Index of the head's first free row: with capacity 8, size 3 and headDim 4, head 1 starts at (8
  // + 3) * 4 = 44.
  const std::int64_t at = (head * capacity_ + size_) * headDim_;
  for (std::int64_t t = 0; t < count; ++t) {
    const std::int64_t from = t * width + head * headDim_, to = at + t * headDim_;
    if (precision_ == KvPrecision::half) {
      floatToHalf(keys + from, half_.keys[l].data() + to, headDim_);
      floatToHalf(values + from, half_.values[l].data() + to, headDim_);
    } else {
      std::copy_n(keys + from, headDim_, float_.keys[l].data() + to);
      std::copy_n(values + from, headDim_, float_.values[l].data() + to);
    }
  }
}

ops::KeyValueView KvCache::view(std::int64_t layer) const {
  const auto l = static_cast<std::size_t>(layer);
  if (precision_ == KvPrecision::half)
    return {nullptr, nullptr, headDim_, capacity_ * headDim_, half_.keys[l].data(), half_.values[l].data()};
  return {float_.keys[l].data(), float_.values[l].data(), headDim_, capacity_ * headDim_};
}

}  // namespace tavimond::vlm
