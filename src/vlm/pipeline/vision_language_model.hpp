#pragma once

// The whole model of a folder: tokenizer and chat template, the vision tower and the decoder, sharing
// one mapping of the weights. Turns a user's text and an optional picture into a prompt the decoder
// can run, and starts streamed answers on it.

#include "vlm/generate/generation.hpp"
#include "vlm/model/text_model.hpp"
#include "vlm/tokenizer/tokenizer.hpp"
#include "vlm/vision/image_preprocessor.hpp"
#include "vlm/vision/vision_tower.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavimond::vlm {

// A prompt ready for the decoder, with what a caller may want to show about it.
struct PreparedInput {
  std::string renderedPrompt;     // the chat template's output, one image placeholder
  GenerationPrompt prompt;        // tokens with the placeholder expanded, positions, image features
  std::optional<PatchGrid> grid;  // the image's patch grid t x h x w, none without an image
};

class VisionLanguageModel {
 public:
  // Reads the folder's configuration, tokenizer and weights. Throws ModelConfigError, WeightsError,
  // TokenizerError or VisionInputError naming the problem.
  static std::unique_ptr<VisionLanguageModel> load(const std::filesystem::path& folder);

  const TextModel& text() const { return text_; }
  const VisionTower& vision() const { return vision_; }
  const Tokenizer& tokenizer() const { return tokenizer_; }
  const PreprocessorConfig& preprocessor() const { return preprocessor_; }
  // The ids that end an answer.
  const std::vector<TokenId>& stopTokens() const { return stopTokens_; }

  // One user turn: the picture (when given, fitted inside maxSide x maxSide first) followed by the
  // text, rendered with the chat template and the generation prompt. Runs the vision tower.
  // Throws VisionInputError for a picture the tower cannot take.
  PreparedInput prepare(const KernelContext& context, std::string_view text, const RgbImage* image,
                        std::int64_t maxSide) const;

  // Starts a streamed answer; settings.stopTokens, when empty, become stopTokens().
  std::unique_ptr<Generation> generate(const KernelContext& context, PreparedInput input,
                                       GenerationSettings settings) const;

 private:
  VisionLanguageModel(const std::filesystem::path& folder, std::shared_ptr<const ModelWeights> weights);

  std::shared_ptr<const ModelWeights> weights_;
  TextModel text_;
  VisionTower vision_;
  Tokenizer tokenizer_;
  PreprocessorConfig preprocessor_;
  std::vector<TokenId> stopTokens_;
};

}  // namespace tavimond::vlm
