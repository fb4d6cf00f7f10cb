/*
 * Reads the preprocessor's limits and computes image sizes from them, without touching pixels.
 * parse layers the configured values over the defaults and checks their ranges, and load adds file
 * access and error context. fitInside scales a size to a given longer side; smartResize then
 * rounds it to whole patch blocks and keeps the area near the configured limits. Both reject sizes
 * they cannot use by throwing.
 */
#include "vlm/vision/image_sizes.hpp"

#include "vlm/model/model_config.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace tavimond::vlm {
namespace {

constexpr double kMaxAspectRatio = 200;

[[noreturn]] void fail(const std::string& what) {
  throw VisionInputError("preprocessor_config.json: " + what);
}

// A missing or null key keeps the fallback. A number written as 16.0 is a float in JSON and is
// refused.
std::int64_t positiveInt(const nlohmann::json& object, const char* key, std::int64_t fallback) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_number_integer() || it->get<std::int64_t>() <= 0)
    fail(std::string(key) + " is not a positive integer");
  return it->get<std::int64_t>();
}

}  // namespace

PreprocessorConfig PreprocessorConfig::parse(const nlohmann::json& json) {
  PreprocessorConfig c;
  c.patchSize = positiveInt(json, "patch_size", c.patchSize);
  c.mergeSize = positiveInt(json, "merge_size", c.mergeSize);
  c.temporalPatchSize = positiveInt(json, "temporal_patch_size", c.temporalPatchSize);
  c.minPixels = positiveInt(json, "min_pixels", c.minPixels);
  c.maxPixels = positiveInt(json, "max_pixels", c.maxPixels);
  // Each call falls back to the value read so far, so later keys win: top level, then
  // size.min_pixels, then size.shortest_edge, and likewise for the maximum. The edge keys are
  // taken as pixel counts, not side lengths.
  if (const auto size = json.find("size"); size != json.end() && size->is_object()) {
    c.minPixels = positiveInt(*size, "min_pixels", c.minPixels);
    c.maxPixels = positiveInt(*size, "max_pixels", c.maxPixels);
    c.minPixels = positiveInt(*size, "shortest_edge", c.minPixels);
    c.maxPixels = positiveInt(*size, "longest_edge", c.maxPixels);
  }
  // With these bounds factor() is at most 64 * 8 = 512.
  if (c.patchSize > 64 || c.mergeSize > 8 || c.temporalPatchSize > 8) fail("patch sizes are out of range");
  if (c.minPixels > c.maxPixels || c.maxPixels > (std::int64_t{1} << 30))
    fail("pixel limits are out of range");
  return c;
}

PreprocessorConfig PreprocessorConfig::load(const std::filesystem::path& folder) {
  try {
    return parse(readConfigFile(folder / "preprocessor_config.json"));
  } catch (const ModelConfigError& error) {
    // A throw from this handler does not enter the next one, so this message gets no folder
    // prefix. Messages from parse start with the file name, which the folder below completes to a
    // path.
    throw VisionInputError(error.what());
  } catch (const VisionInputError& error) {
    throw VisionInputError(folder.string() + "/" + error.what());
  }
}

PixelSize fitInside(PixelSize size, std::int64_t maxSide) {
  // With both factors at most 2^24, the products below stay within 2^48 and cannot overflow.
  constexpr std::int64_t kLimit = std::int64_t{1} << 24;
  if (size.width <= 0 || size.height <= 0 || size.width > kLimit || size.height > kLimit)
    throw VisionInputError("image size " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                           " is out of range");
  if (maxSide <= 0 || maxSide > kLimit)
    throw VisionInputError("maximum side " + std::to_string(maxSide) + " is out of range");
  PixelSize fitted;
  // Equal sides take this branch and both become maxSide. For 3000 x 1000 and maxSide 1024, the
  // height is 341.33, floored to 341.
  if (size.width >= size.height) {
    fitted = {maxSide, size.height * maxSide / size.width};
  } else {
    fitted = {size.width * maxSide / size.height, maxSide};
  }
  // A 5000 x 2 image at maxSide 1024 gets height 2048 / 5000 = 0 and is refused here.
  if (fitted.width == 0 || fitted.height == 0)
    throw ImageProportionsError("image " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                                " is too thin to fit inside " + std::to_string(maxSide) + " pixels");
  return fitted;
}

PixelSize smartResize(PixelSize size, const PreprocessorConfig& config) {
  const double h = static_cast<double>(size.height);
  const double w = static_cast<double>(size.width);
  if (size.width <= 0 || size.height <= 0) throw VisionInputError("image has an empty side");
  if (std::max(h, w) / std::min(h, w) > kMaxAspectRatio)
    throw ImageProportionsError("image " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                                " has an aspect ratio above 200");
  // With a factor of 32, sides of 48 and 80 are 1.5 and 2.5 blocks and both become 64. A side of
  // 10 rounds to 0 blocks and is raised to one.
  const auto f = static_cast<double>(config.factor());
  const auto step = config.factor();
  // nearbyint rounds ties to even under the default rounding mode.
  std::int64_t hBar = std::max(step, static_cast<std::int64_t>(std::nearbyint(h / f)) * step);
  std::int64_t wBar = std::max(step, static_cast<std::int64_t>(std::nearbyint(w / f)) * step);
  if (hBar * wBar > config.maxPixels) {
    // The scale is taken from the unrounded sides, which preserves the proportions better.
    // Flooring keeps the area within the limit unless a side has to be raised to one block.
    const double beta = std::sqrt(h * w / static_cast<double>(config.maxPixels));
    hBar = std::max(step, static_cast<std::int64_t>(std::floor(h / beta / f)) * step);
    wBar = std::max(step, static_cast<std::int64_t>(std::floor(w / beta / f)) * step);
  } else if (hBar * wBar < config.minPixels) {
    // Rounding up reaches the minimum area and gives at least one block per side. With blocks of
    // 32 and a minimum of 65536, 200 x 100 scales by 1.81 to about 362 x 181 and becomes 384 x
    // 192.
    const double beta = std::sqrt(static_cast<double>(config.minPixels) / (h * w));
    hBar = static_cast<std::int64_t>(std::ceil(h * beta / f)) * step;
    wBar = static_cast<std::int64_t>(std::ceil(w * beta / f)) * step;
  }
  return {wBar, hBar};
}

}  // namespace tavimond::vlm
