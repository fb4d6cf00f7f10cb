/*
 * Starts from the ids in the model's config and appends those of generation_config.json; a missing
 * file or key leaves the list as it was.
 */
#include "vlm/generate/stop_tokens.hpp"

namespace tavimond::vlm {

std::vector<TokenId> stopTokenIds(const std::filesystem::path& folder, const ModelConfig& config) {
  std::vector<TokenId> ids = config.eosTokenIds;
  const auto path = folder / "generation_config.json";
  if (!std::filesystem::exists(path)) return ids;
  const auto json = readConfigFile(path);
  if (json.contains("eos_token_id")) appendTokenIds(json["eos_token_id"], ids);
  return ids;
}

}  // namespace tavimond::vlm
