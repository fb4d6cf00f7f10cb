/*
 * Joins a configuration and the mapped weights into one model, and expands single embedding rows
 * on request.
 */
#include "vlm/model/text_model.hpp"

#include "vlm/weights/dequantize.hpp"

#include <stdexcept>
#include <string>

namespace tavimond::vlm {

TextModel TextModel::load(const std::filesystem::path& folder) {
  return TextModel(ModelConfig::load(folder),
                   std::make_shared<const ModelWeights>(ModelWeights::open(folder)));
}

// Members initialise in declaration order: text_ reads files_ and config_, so both must stay
// declared before it, and files_ keeps the mapping behind its views alive.
TextModel::TextModel(ModelConfig config, std::shared_ptr<const ModelWeights> weights)
    : config_(std::move(config)),
      files_(std::move(weights)),
      text_(TextWeights::bind(*files_, config_.text)),
      rotary_(config_.text) {}

void TextModel::embed(TokenId token, float* out) const {
  if (token < 0 || token >= text_.embedding.rows)
    throw std::out_of_range("token id " + std::to_string(token) + " is outside the vocabulary");
  dequantizeRow(text_.embedding, token, out);
}

}  // namespace tavimond::vlm
