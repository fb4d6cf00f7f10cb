/*
 * Fills a KvCache in several batches and reads the rows back through the view of each layer, once
 * in float32 and once in half precision. A batch is announced with prepare(), stored layer by
 * layer, and counted by a single commit() at the end. Stored rows hold the heads side by side,
 * while the view keeps the rows of one head together, so the test also covers that rearrangement.
 */
#include "vlm/model/kv_cache.hpp"

#include "vlm/ops/half_float.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavimond::vlm {
namespace {

// Rows stored in three batches, the cache growing twice between them, come back per head in order, in
// either precision (half rows as their rounded values, saturated past the half range).
TEST(KvCache, KeepsEveryRowAcrossRegrowthInBothPrecisions) {
  TextConfig config;
  config.layers = 2;
  config.kvHeads = 3;
  config.headDim = 16;
  const std::int64_t width = config.kvWidth();
  // Makes misplaced rows recognisable: layer 1, token 2, column 5 gives about 1020.005. Token 4
  // gains a million, far beyond 65504, the largest finite half.
  auto key = [&](std::int64_t layer, std::int64_t token, std::int64_t k) {
    return static_cast<float>(layer * 1000 + token * 10) + 0.001f * static_cast<float>(k) +
           (token == 4 ? 1e6f : 0.0f);
  };
  for (const KvPrecision precision : {KvPrecision::float32, KvPrecision::half}) {
    SCOPED_TRACE(precision == KvPrecision::half ? "half" : "float32");
    KvCache cache(config, precision);
    std::int64_t token = 0;
    // The batches cover token 0, tokens 1 to 3, and tokens 4 to 8.
    for (const std::int64_t count : {1, 3, 5}) {
      cache.prepare(count);
      for (std::int64_t layer = 0; layer < config.layers; ++layer) {
        std::vector<float> keys(static_cast<std::size_t>(count * width)), values(keys.size());
        for (std::int64_t t = 0; t < count; ++t)
          for (std::int64_t k = 0; k < width; ++k) {
            keys[t * width + k] = key(layer, token + t, k);
            // Values are negated keys, so mixing up the two buffers shows as a wrong sign.
            values[t * width + k] = -key(layer, token + t, k);
          }
        cache.store(layer, keys.data(), values.data(), count);
      }
      cache.commit(count);
      token += count;
    }
    ASSERT_EQ(cache.size(), 9);
    ASSERT_GE(cache.capacity(), 9);
    for (std::int64_t layer = 0; layer < config.layers; ++layer) {
      const ops::KeyValueView view = cache.view(layer);
      ASSERT_EQ(view.half(), precision == KvPrecision::half);
      for (std::int64_t head = 0; head < config.kvHeads; ++head)
        for (std::int64_t t = 0; t < 9; ++t)
          for (std::int64_t d = 0; d < config.headDim; ++d) {
            // Head 2, element 3 comes from column 2 · 16 + 3 = 35 of the stored row.
            const float exact = key(layer, t, head * config.headDim + d);
            const std::int64_t at = head * view.headStride + t * view.rowStride + d;
            if (view.half()) {
              ASSERT_EQ(halfToFloat(view.halfKeys[at]), halfToFloat(floatToHalf(exact)));
              ASSERT_EQ(halfToFloat(view.halfValues[at]), -halfToFloat(floatToHalf(exact)));
            } else {
              ASSERT_EQ(view.keys[at], exact);
              ASSERT_EQ(view.values[at], -exact);
            }
          }
    }
  }
}

}  // namespace
}  // namespace tavimond::vlm
