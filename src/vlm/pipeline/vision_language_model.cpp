/*
 * Loading opens the weights once, builds the decoder, vision tower, tokenizer and preprocessor
 * from one folder, and rejects settings that do not fit together. A call to prepare renders and
 * encodes the chat prompt, runs the picture through the tower and swaps the single image
 * placeholder for one token per feature row. Its result goes to generate, which hands the prompt
 * to a Generation together with a text decoder.
 */
#include "vlm/pipeline/vision_language_model.hpp"

#include "vlm/generate/stop_tokens.hpp"
#include "vlm/tokenizer/streaming_decoder.hpp"

#include <algorithm>

namespace tavimond::vlm {
namespace {

// Adapts StreamingDecoder to the interface Generation takes; generate makes a new one per answer,
// so each answer has its own decoder_.
class StreamedText : public TokenTextDecoder {
 public:
  explicit StreamedText(const Tokenizer& tokenizer) : decoder_(tokenizer) {}
  std::string push(TokenId token) override { return decoder_.push(token); }
  std::string finish() override { return decoder_.finish(); }

 private:
  StreamingDecoder decoder_;
};

}  // namespace

std::unique_ptr<VisionLanguageModel> VisionLanguageModel::load(const std::filesystem::path& folder) {
  auto weights = std::make_shared<const ModelWeights>(ModelWeights::open(folder));
  return std::unique_ptr<VisionLanguageModel>(new VisionLanguageModel(folder, std::move(weights)));
}

// Members are initialised in the order the class declares them, and that order matters: the
// parameter is moved from first, so later initialisers must read weights_, and stopTokens_ needs
// text_ already built for its config.
VisionLanguageModel::VisionLanguageModel(const std::filesystem::path& folder,
                                         std::shared_ptr<const ModelWeights> weights)
    : weights_(std::move(weights)),
      text_(ModelConfig::load(folder), weights_),
      vision_(*weights_, VisionConfig::parse(readConfigFile(folder / "config.json"))),
      tokenizer_(Tokenizer::load(folder)),
      preprocessor_(PreprocessorConfig::load(folder)),
      stopTokens_(stopTokenIds(folder, text_.config())) {
  if (vision_.config().outHidden != text_.text().hidden)
    throw ModelConfigError(folder.string() +
                           "/config.json: the vision tower's output does not fit the decoder");
  // prepare divides the patch grid by the preprocessor's mergeSize while the tower has its own
  // config, so differing values could give positions that do not match the features.
  if (preprocessor_.patchSize != vision_.config().patchSize ||
      preprocessor_.mergeSize != vision_.config().mergeSize ||
      preprocessor_.temporalPatchSize != vision_.config().temporalPatchSize)
    throw ModelConfigError(folder.string() +
                           ": preprocessor_config.json and config.json disagree on the patches");
}

PreparedInput VisionLanguageModel::prepare(const KernelContext& context, std::string_view text,
                                           const RgbImage* image, std::int64_t maxSide) const {
  nlohmann::ordered_json content = nlohmann::ordered_json::array();
  if (image != nullptr) content.push_back({{"type", "image"}});
  content.push_back({{"type", "text"}, {"text", std::string(text)}});
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  messages.push_back({{"role", "user"}, {"content", std::move(content)}});

  PreparedInput input;
  input.renderedPrompt = tokenizer_.applyChatTemplate(messages);
  const auto rendered = tokenizer_.encode(input.renderedPrompt);
  const TokenId imageToken = text_.config().imageTokenId;
  std::vector<ImageTokenGrid> grids;
  std::int64_t imageRows = 0;
  if (image != nullptr) {
    const PreparedImage prepared = prepareImage(*image, maxSide, preprocessor_);
    VisionFeatures features = vision_.run(context, prepared.patches.data(), prepared.grid);
    input.grid = prepared.grid;
    imageRows = features.rows;
    const std::int64_t m = preprocessor_.mergeSize;
    // Merging shrinks both sides: a 32 x 48 patch grid with mergeSize 2 becomes a 16 x 24 token
    // grid.
    grids.push_back({prepared.grid.h / m, prepared.grid.w / m});
    input.prompt.images.rows = features.rows;
    input.prompt.images.embeddings = std::move(features.embeddings);
    input.prompt.images.deepstack = std::move(features.deepstack);
  }
  // The template holds one placeholder per image; the decoder wants one token per feature row. Image
  // tokens typed by the user would be counted too, so they must add up exactly.
  const auto placeholders = std::count(rendered.begin(), rendered.end(), imageToken);
  if (placeholders != (image != nullptr ? 1 : 0))
    throw VisionInputError("the prompt holds " + std::to_string(placeholders) + " image placeholders");
  // A prompt of 10 ids, one of them the placeholder, with 384 feature rows grows to 9 + 384 = 393
  // tokens.
  for (TokenId id : rendered) {
    if (id == imageToken) {
      input.prompt.tokens.insert(input.prompt.tokens.end(), static_cast<std::size_t>(imageRows), imageToken);
    } else {
      input.prompt.tokens.push_back(id);
    }
  }
  // Positions are computed from the expanded tokens, so this must follow the loop; grids stays
  // empty without an image.
  input.prompt.positions = promptPositions(input.prompt.tokens, imageToken, grids);
  return input;
}

std::unique_ptr<Generation> VisionLanguageModel::generate(const KernelContext& context, PreparedInput input,
                                                          GenerationSettings settings) const {
  if (settings.stopTokens.empty()) settings.stopTokens = stopTokens_;
  return std::make_unique<Generation>(text_, context, std::move(input.prompt), std::move(settings),
                                      std::make_unique<StreamedText>(tokenizer_));
}

}  // namespace tavimond::vlm
