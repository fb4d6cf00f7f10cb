#pragma once

// The parts of a model folder's config.json that the text decoder needs. Every number is read from the
// file rather than assumed, so the 2B and 4B folders (and the small test models) load through one path.

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "vlm/model/token_id.hpp"

namespace tavimond::vlm {

// A config.json that is missing, unreadable or describes a model this runtime cannot run.
class ModelConfigError : public Error {
 public:
  explicit ModelConfigError(const std::string& message, ErrorKind kind = ErrorKind::invalidInput,
                            std::string detail = {})
      : Error(kind, message, std::move(detail)) {}
};

// A configuration file is small: a few kilobytes, its objects nested a few levels.
inline constexpr std::size_t kMaxConfigFileBytes = std::size_t{1} << 20;
inline constexpr int kMaxConfigNesting = 64;

struct TextConfig {
  std::int64_t hidden = 0;
  std::int64_t layers = 0;
  std::int64_t queryHeads = 0;
  std::int64_t kvHeads = 0;
  std::int64_t headDim = 0;
  std::int64_t intermediate = 0;
  std::int64_t vocab = 0;
  float rmsNormEps = 1e-6f;
  double ropeTheta = 0;
  // Rotary frequencies given to the (t, h, w) position components; they sum to headDim / 2.
  std::array<std::int64_t, 3> mropeSection{};
  bool mropeInterleaved = true;
  std::int64_t maxPositions = 0;

  std::int64_t queryWidth() const { return queryHeads * headDim; }
  std::int64_t kvWidth() const { return kvHeads * headDim; }
};

struct ModelConfig {
  TextConfig text;
  TokenId imageTokenId = -1;
  TokenId videoTokenId = -1;
  TokenId visionStartTokenId = -1;
  TokenId visionEndTokenId = -1;
  // Vision blocks whose features are added after the first decoder layers, one per layer, in order.
  std::vector<std::int64_t> deepstackVisualIndexes;
  // End-of-answer ids named by config.json (top level and text_config), in order, without repeats.
  std::vector<TokenId> eosTokenIds;

  // Throws ModelConfigError naming the problem.
  static ModelConfig parse(const nlohmann::json& config);
  static ModelConfig load(const std::filesystem::path& folder);
};

// A configuration file of the model folder, parsed; throws ModelConfigError naming the file when it
// is missing, not a regular file inside its folder, larger than kMaxConfigFileBytes, nested deeper than
// kMaxConfigNesting or not a JSON object.
nlohmann::json readConfigFile(const std::filesystem::path& path);

// eos_token_id is a number or a list of numbers; appends the ids not yet in `ids`.
void appendTokenIds(const nlohmann::json& value, std::vector<TokenId>& ids);

}  // namespace tavimond::vlm
