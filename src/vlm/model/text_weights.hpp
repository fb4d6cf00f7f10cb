#pragma once

// The decoder's weights as views into the mapped files: 4-bit linears stay in the mapping, the small
// norm vectors are widened to float32 once.

#include "vlm/model/model_config.hpp"
#include "vlm/model/model_weights.hpp"

#include <vector>

namespace tavimond::vlm {

struct DecoderLayerWeights {
  QuantizedMatrix q, k, v, o;  // attention projections, [out][in]
  QuantizedMatrix gate, up, down;
  std::vector<float> inputNorm;  // [hidden]
  std::vector<float> postAttentionNorm;
  std::vector<float> qNorm;  // [headDim], shared by every head
  std::vector<float> kNorm;
};

struct TextWeights {
  QuantizedMatrix embedding;  // [vocab][hidden]
  QuantizedMatrix lmHead;     // the embedding itself when the folder has no separate head
  std::vector<DecoderLayerWeights> layers;
  std::vector<float> finalNorm;

  // Binds the language-model tensors and checks every shape against the configuration; throws
  // WeightsError naming the tensor that does not fit.
  static TextWeights bind(const ModelWeights& weights, const TextConfig& config);
};

}  // namespace tavimond::vlm
