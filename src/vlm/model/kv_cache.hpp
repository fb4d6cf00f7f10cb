#pragma once

// The keys and values of every layer for the tokens a decoder has seen (rotary positions already applied
// to the keys). Each key/value head keeps its rows contiguous, [head][token][headDim], so that attention
// streams one head's history in a single run. Rows are float32, or half precision where the decoder runs
// the reduced-precision kernels: half the memory, and half of what each decoding step reads from it.
// Storage grows by doubling, and reserve() lets a generation that knows its longest length avoid every
// regrowth. Storage is left uninitialised, so reserved rows that are never reached cost address space,
// not memory.

#include "vlm/model/model_config.hpp"
#include "vlm/ops/attention.hpp"
#include "vlm/runtime/large_buffer.hpp"

#include <cstdint>
#include <vector>

namespace tavimond::vlm {

enum class KvPrecision {
  float32,
  half,  // IEEE half, saturated at ±65504 (ops/half_float.hpp)
};

class KvCache {
 public:
  explicit KvCache(const TextConfig& config, KvPrecision precision = KvPrecision::float32);

  KvPrecision precision() const { return precision_; }
  std::int64_t size() const { return size_; }  // tokens stored
  std::int64_t capacity() const { return capacity_; }
  void reserve(std::int64_t tokens);
  void clear() { size_ = 0; }

  // Makes room for `count` more tokens; their rows start at index size() until commit() adds them.
  void prepare(std::int64_t count);
  void commit(std::int64_t count);

  // Stores the keys and values of `count` tokens from index size() on; rows hold every head one after
  // another ([token][kvHeads · headDim]), as the projections produce them.
  void store(std::int64_t layer, const float* keys, const float* values, std::int64_t count);
  // store() of head `head` alone: the heads of one call may be stored on different threads at once.
  void storeHead(std::int64_t layer, std::int64_t head, const float* keys, const float* values,
                 std::int64_t count);
  ops::KeyValueView view(std::int64_t layer) const;

 private:
  template <typename T>
  struct Rows {
    std::vector<LargeArray<T>> keys, values;  // per layer
  };

  template <typename T>
  void grow(Rows<T>& rows, std::int64_t tokens);

  KvPrecision precision_;
  std::int64_t layers_;
  std::int64_t heads_;
  std::int64_t headDim_;
  std::int64_t size_ = 0;
  std::int64_t capacity_ = 0;
  Rows<float> float_;
  Rows<std::uint16_t> half_;
};

}  // namespace tavimond::vlm
