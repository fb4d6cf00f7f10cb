/*
 * Reads the vision tower's sizes out of config.json and refuses bad ones before they can size a
 * buffer or index a table. Parsing first collects the required sizes as positive integers, then
 * bounds them, then checks how they relate, so the later arithmetic can rely on the earlier
 * checks. Every rejection is a ModelConfigError.
 */
#include "vlm/vision/vision_config.hpp"

#include "vlm/model/model_config.hpp"

#include <cmath>
#include <string>

namespace tavimond::vlm {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw ModelConfigError("config.json: vision_config." + what);
}

std::int64_t positiveInt(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer() || it->get<std::int64_t>() <= 0)
    fail(std::string(key) + " is missing or not a positive integer");
  return it->get<std::int64_t>();
}

}  // namespace

std::int64_t VisionConfig::positionSide() const {
  // Rounded, not truncated, so that a root landing just under a whole number still gives the right
  // side.
  return static_cast<std::int64_t>(std::llround(std::sqrt(static_cast<double>(positionEmbeddings))));
}

VisionConfig VisionConfig::parse(const nlohmann::json& config) {
  const auto it = config.find("vision_config");
  if (it == config.end() || !it->is_object()) throw ModelConfigError("config.json: vision_config is missing");
  const auto& v = *it;
  VisionConfig c;
  c.depth = positiveInt(v, "depth");
  c.hidden = positiveInt(v, "hidden_size");
  c.heads = positiveInt(v, "num_heads");
  c.intermediate = positiveInt(v, "intermediate_size");
  c.patchSize = positiveInt(v, "patch_size");
  c.temporalPatchSize = positiveInt(v, "temporal_patch_size");
  c.mergeSize = positiveInt(v, "spatial_merge_size");
  c.positionEmbeddings = positiveInt(v, "num_position_embeddings");
  c.outHidden = positiveInt(v, "out_hidden_size");
  // These bounds keep later int64 products small: mergedWidth() is at most 16384 · 8 · 8 =
  // 1048576.
  if (c.hidden > 16384 || c.heads > 256 || c.intermediate > 65536 || c.depth > 256 || c.patchSize > 64 ||
      c.temporalPatchSize > 8 || c.mergeSize > 8 || c.outHidden > 65536 || c.positionEmbeddings > (1 << 20))
    fail("sizes are out of range");
  // The rotary tables give a quarter of each head to the row and a quarter to the column: 1024 /
  // 16 heads = 64, quarters of 16.
  if (c.hidden % c.heads != 0 || c.headDim() % 4 != 0)
    fail("num_heads does not divide hidden_size into rotary heads");
  // 2304 gives side 48 and passes; 2300 also rounds to 48, but 48 · 48 differs, so it is refused.
  if (c.positionSide() * c.positionSide() != c.positionEmbeddings)
    fail("num_position_embeddings is not a square");
  if (const auto ds = v.find("deepstack_visual_indexes"); ds != v.end() && ds->is_array()) {
    for (const auto& index : *ds) {
      if (!index.is_number_integer() || index.get<std::int64_t>() < 0 || index.get<std::int64_t>() >= c.depth)
        fail("deepstack_visual_indexes names a block that does not exist");
      // File order is kept, since position j here selects deepstack merger j.
      c.deepstackIndexes.push_back(index.get<std::int64_t>());
    }
  }
  return c;
}

}  // namespace tavimond::vlm
