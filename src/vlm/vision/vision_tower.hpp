#pragma once

// The vision tower: patches of one image → image-token embeddings for the decoder, plus the DeepStack
// features added after its first layers. Rows come out in the order of the image's tokens (2 x 2 patch
// blocks in raster order).

#include "vlm/kernels/matmul.hpp"
#include "vlm/vision/image_preprocessor.hpp"
#include "vlm/vision/vision_config.hpp"
#include "vlm/vision/vision_weights.hpp"

#include <cstdint>
#include <vector>

namespace tavimond::vlm {

struct VisionFeatures {
  std::int64_t rows = 0;                      // image tokens
  std::int64_t width = 0;                     // the decoder's hidden size
  std::vector<float> embeddings;              // [rows][width]
  std::vector<std::vector<float>> deepstack;  // one [rows][width] per DeepStack merger
};

// Intermediate results a test can compare stage by stage; everything [patches][hidden].
struct VisionTrace {
  std::vector<float> patchEmbedding;
  std::vector<float> positionEmbedding;
  std::vector<float> ropeCos, ropeSin;  // [patches][headDim / 2]
  std::vector<std::vector<float>> blocks;
};

class VisionTower {
 public:
  // Binds the weights (views into `weights`, which must outlive the tower); throws WeightsError or
  // ModelConfigError.
  VisionTower(const ModelWeights& weights, VisionConfig config);

  const VisionConfig& config() const { return config_; }

  // `patches` as prepareImage() lays them out. Throws std::invalid_argument when they do not fit the
  // grid or the grid is not whole 2 x 2 blocks of one frame.
  VisionFeatures run(const KernelContext& context, const float* patches, const PatchGrid& grid,
                     VisionTrace* trace = nullptr) const;

 private:
  VisionConfig config_;
  VisionWeights weights_;
};

// The learned position table resampled (bilinear, corners aligned) to the grid, rows in patch order.
std::vector<float> interpolatedPositions(const std::vector<float>& table, std::int64_t side,
                                         std::int64_t width, const PatchGrid& grid, std::int64_t mergeSize);

}  // namespace tavimond::vlm
