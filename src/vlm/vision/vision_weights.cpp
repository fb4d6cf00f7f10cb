/*
 * Looks up the vision tower's tensors by name, checks their shapes against the configuration and
 * gathers them in the form the tower's matrix products expect. The patch projection and the
 * position table are copied into vectors owned by the result, while the other matrices go through
 * one shape-checking helper and remain views. The first tensor that does not fit ends the binding
 * with an exception, so no partly bound result is returned.
 */
#include "vlm/vision/vision_weights.hpp"

#include "vlm/weights/bf16.hpp"
#include "vlm/weights/weights_error.hpp"

#include <string>

namespace tavimond::vlm {
namespace {

// The whole shape is compared, so a transposed matrix or one of another rank is refused too. The
// result is a view: `weights` has to outlive it.
Bf16Matrix matrix(const ModelWeights& weights, const std::string& name, std::int64_t rows,
                  std::int64_t cols) {
  const Bf16Tensor tensor = weights.bf16(name);
  if (tensor.shape != std::vector<std::int64_t>{rows, cols})
    throw WeightsError(weights.folder().string() + ": tensor '" + name + "' is not " + std::to_string(rows) +
                       " x " + std::to_string(cols));
  return asMatrix(tensor);
}

Linear linear(const ModelWeights& weights, const std::string& prefix, std::int64_t out, std::int64_t in) {
  return {matrix(weights, prefix + ".weight", out, in), weights.floatVector(prefix + ".bias", out)};
}

LayerNormWeights layerNorm(const ModelWeights& weights, const std::string& prefix, std::int64_t width) {
  return {weights.floatVector(prefix + ".weight", width), weights.floatVector(prefix + ".bias", width)};
}

// Only the norm's width differs between mergers; both linears take the merged row, hidden ·
// mergeSize² wide.
PatchMergerWeights bindMerger(const ModelWeights& weights, const std::string& prefix, std::int64_t normWidth,
                              const VisionConfig& c) {
  return {layerNorm(weights, prefix + ".norm", normWidth),
          linear(weights, prefix + ".linear_fc1", c.mergedWidth(), c.mergedWidth()),
          linear(weights, prefix + ".linear_fc2", c.outHidden, c.mergedWidth())};
}

}  // namespace

VisionWeights VisionWeights::bind(const ModelWeights& weights, const VisionConfig& c) {
  const std::string p = "vision_tower.";
  VisionWeights w;

  const std::string patchName = p + "patch_embed.proj.weight";
  const Bf16Tensor patch = weights.bf16(patchName);
  const std::int64_t frames = c.temporalPatchSize;
  const std::int64_t side = c.patchSize;
  if (patch.shape != std::vector<std::int64_t>{c.hidden, frames, side, side, 3})
    throw WeightsError(weights.folder().string() + ": tensor '" + patchName +
                       "' is not [out, frame, y, x, channel]");
  w.patchWeightData.resize(static_cast<std::size_t>(c.hidden * c.patchWidth()));
  for (std::int64_t o = 0; o < c.hidden; ++o)
    for (std::int64_t t = 0; t < frames; ++t)
      for (std::int64_t y = 0; y < side; ++y)
        for (std::int64_t x = 0; x < side; ++x)
          for (std::int64_t ch = 0; ch < 3; ++ch) {
            // Channel moves from innermost to outermost within a patch. With 2 frames and side 14,
            // o = 0, t = 1, y = 0, x = 2, ch = 1 is read from (196 + 2) · 3 + 1 = 595 and written
            // to 3 · 196 + 2 = 590.
            const std::int64_t from = (((o * frames + t) * side + y) * side + x) * 3 + ch;
            const std::int64_t to = o * c.patchWidth() + ((ch * frames + t) * side + y) * side + x;
            w.patchWeightData[static_cast<std::size_t>(to)] = patch.data[from];
          }
  // Points into patchWeightData, so that vector must not be resized after this. Moving the struct
  // keeps the pointer valid, because a moved vector hands over its buffer.
  w.patchWeight = {w.patchWeightData.data(), c.hidden, c.patchWidth()};
  w.patchBias = weights.floatVector(p + "patch_embed.proj.bias", c.hidden);

  const Bf16Matrix table = matrix(weights, p + "pos_embed.weight", c.positionEmbeddings, c.hidden);
  w.positionTable.resize(static_cast<std::size_t>(table.rows * table.cols));
  bf16ToFloat(table.data, w.positionTable.data(), table.rows * table.cols);

  for (std::int64_t i = 0; i < c.depth; ++i) {
    const std::string b = p + "blocks." + std::to_string(i) + ".";
    // Values follow the field order of VisionBlockWeights. The qkv product is three hidden-wide
    // parts per row: query, key, then value.
    w.blocks.push_back({layerNorm(weights, b + "norm1", c.hidden), layerNorm(weights, b + "norm2", c.hidden),
                        linear(weights, b + "attn.qkv", 3 * c.hidden, c.hidden),
                        linear(weights, b + "attn.proj", c.hidden, c.hidden),
                        linear(weights, b + "mlp.linear_fc1", c.intermediate, c.hidden),
                        linear(weights, b + "mlp.linear_fc2", c.hidden, c.intermediate)});
  }
  for (std::size_t j = 0; j < c.deepstackIndexes.size(); ++j)
    w.deepstackMergers.push_back(
        bindMerger(weights, p + "deepstack_merger_list." + std::to_string(j), c.mergedWidth(), c));
  // This norm runs on single patches before they are merged, hence hidden; the DeepStack norms
  // above run on merged rows, e.g. 4096 for hidden 1024 and mergeSize 2.
  w.merger = bindMerger(weights, p + "merger", c.hidden, c);
  return w;
}

}  // namespace tavimond::vlm
