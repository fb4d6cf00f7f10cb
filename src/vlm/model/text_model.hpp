#pragma once

// A loaded language model: its configuration, the mapped weight files and the decoder's views into
// them. Immutable once loaded, so any number of decoders may run on it, also at the same time.

#include "vlm/model/model_config.hpp"
#include "vlm/model/model_weights.hpp"
#include "vlm/model/positions.hpp"
#include "vlm/model/text_weights.hpp"

#include <filesystem>
#include <memory>

namespace tavimond::vlm {

class TextModel {
 public:
  // Reads config.json and maps the folder's weights. Throws ModelConfigError or WeightsError.
  static TextModel load(const std::filesystem::path& folder);
  // Binds the decoder to weights that are already mapped (shared with the vision tower).
  TextModel(ModelConfig config, std::shared_ptr<const ModelWeights> weights);

  const ModelConfig& config() const { return config_; }
  const TextConfig& text() const { return config_.text; }
  const TextWeights& weights() const { return text_; }
  const std::shared_ptr<const ModelWeights>& files() const { return files_; }
  const RotaryTable& rotary() const { return rotary_; }

  // The dequantized embedding row of a token (hidden values). Throws std::out_of_range for an id
  // outside the vocabulary.
  void embed(TokenId token, float* out) const;

 private:
  ModelConfig config_;
  std::shared_ptr<const ModelWeights> files_;
  TextWeights text_;
  RotaryTable rotary_;
};

}  // namespace tavimond::vlm
