#pragma once

#include "vlm/model/model_config.hpp"

#include <filesystem>
#include <vector>

namespace tavimond::vlm {

// The ids that end an answer: eos_token_id of config.json (top level and text_config) and of
// generation_config.json when the folder has one, each a number or a list, without repeats.
// Throws ModelConfigError when generation_config.json exists but is not a JSON object.
std::vector<TokenId> stopTokenIds(const std::filesystem::path& folder, const ModelConfig& config);

}  // namespace tavimond::vlm
