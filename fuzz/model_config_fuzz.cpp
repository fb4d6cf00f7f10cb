// libFuzzer target: the configuration files of a model folder (config.json for the text decoder and
// the vision encoder, preprocessor_config.json, generation_config.json), read from one input. Any
// input ends in a configuration or the configuration's own error.

#include <cstdint>

#include "fuzz_folder.hpp"
#include "vlm/generate/stop_tokens.hpp"
#include "vlm/model/model_config.hpp"
#include "vlm/vision/image_sizes.hpp"
#include "vlm/vision/vision_config.hpp"

using namespace tavimond::vlm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = tavimond::fuzz::writeInput("config.json", data, size);
  nlohmann::json json;
  try {
    json = readConfigFile(path);
  } catch (const ModelConfigError&) {
    return 0;
  }
  try {
    const ModelConfig config = ModelConfig::parse(json);
    (void)stopTokenIds(tavimond::fuzz::folder(), config);
  } catch (const ModelConfigError&) {
  }
  try {
    (void)VisionConfig::parse(json);
  } catch (const ModelConfigError&) {
  }
  try {
    const PreprocessorConfig preprocessor = PreprocessorConfig::parse(json);
    (void)smartResize(PixelSize{4000, 3000}, preprocessor);
  } catch (const VisionInputError&) {
  }
  return 0;
}
