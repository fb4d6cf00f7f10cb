#pragma once

// The vision tower's bf16 weights: linears stay in the mapped file, norms, biases and the position
// table are widened to float32 once, and the patch projection is reordered to the patches' layout.

#include "vlm/model/model_weights.hpp"
#include "vlm/vision/vision_config.hpp"

#include <cstdint>
#include <vector>

namespace tavimond::vlm {

struct Linear {
  Bf16Matrix weight;  // [out][in]
  std::vector<float> bias;
};

struct LayerNormWeights {
  std::vector<float> weight;
  std::vector<float> bias;
};

struct VisionBlockWeights {
  LayerNormWeights norm1, norm2;
  Linear qkv, proj, fc1, fc2;
};

struct PatchMergerWeights {
  LayerNormWeights norm;  // over one patch (final merger) or the merged row (DeepStack mergers)
  Linear fc1, fc2;
};

struct VisionWeights {
  // The patch projection as [hidden][channel, frame, y, x]: the stored tensor is channels-last.
  std::vector<std::uint16_t> patchWeightData;
  Bf16Matrix patchWeight;
  std::vector<float> patchBias;
  std::vector<float> positionTable;  // [positionEmbeddings][hidden]
  std::vector<VisionBlockWeights> blocks;
  std::vector<PatchMergerWeights> deepstackMergers;
  PatchMergerWeights merger;

  // Throws WeightsError naming the tensor that is missing or does not fit the configuration.
  static VisionWeights bind(const ModelWeights& weights, const VisionConfig& config);
};

}  // namespace tavimond::vlm
