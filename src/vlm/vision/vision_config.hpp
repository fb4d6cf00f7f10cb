#pragma once

// The vision tower's part of config.json (`vision_config`).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace tavimond::vlm {

struct VisionConfig {
  std::int64_t depth = 0;
  std::int64_t hidden = 0;
  std::int64_t heads = 0;
  std::int64_t intermediate = 0;
  std::int64_t patchSize = 0;
  std::int64_t temporalPatchSize = 0;
  std::int64_t mergeSize = 0;
  std::int64_t positionEmbeddings = 0;  // a square table: side² entries
  std::int64_t outHidden = 0;
  // Blocks whose output feeds the DeepStack mergers, in merger order.
  std::vector<std::int64_t> deepstackIndexes;
  float layerNormEps = 1e-6f;

  std::int64_t headDim() const { return hidden / heads; }
  std::int64_t patchWidth() const { return 3 * temporalPatchSize * patchSize * patchSize; }
  std::int64_t mergedWidth() const { return hidden * mergeSize * mergeSize; }
  std::int64_t positionSide() const;

  // Throws ModelConfigError naming the problem.
  static VisionConfig parse(const nlohmann::json& config);
};

}  // namespace tavimond::vlm
