#include "vlm/generate/stop_tokens.hpp"

#include "core/fs/atomic_file.hpp"

namespace tavimond::vlm {

std::vector<TokenId> stopTokenIds(const std::filesystem::path& folder, const ModelConfig& config) {
  std::vector<TokenId> ids = config.eosTokenIds;
  const auto path = folder / "generation_config.json";
  if (!std::filesystem::exists(path)) return ids;
  std::string text;
  try {
    text = fs::readFile(path);
  } catch (const std::exception& error) {
    throw ModelConfigError(path.string() + ": " + error.what());
  }
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) throw ModelConfigError(path.string() + ": not a JSON object");
  if (json.contains("eos_token_id")) appendTokenIds(json["eos_token_id"], ids);
  return ids;
}

}  // namespace tavimond::vlm
