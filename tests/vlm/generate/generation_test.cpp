/*
 * Runs the text model on recorded prompts and checks that the streamed tokens equal the recorded
 * argmaxes, that a run ends for the expected reason, and that failures reach the caller. A test
 * builds a prompt, reads or cancels the stream through next(), and calls synchronize() before it
 * looks at end(). The model is loaded once and shared, while prompts and settings are built anew
 * for each run. Penalties are off and the temperature is 0, so token lists can be compared
 * exactly.
 */
#include "vlm/generate/generation.hpp"

#include "vlm/generate/stop_tokens.hpp"
#include "vlm/runtime/thread_pool.hpp"
#include "vlm/support/golden_case.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace tavimond::vlm {
namespace {

using testing::goldenCase;
using testing::goldenModel;
using testing::readArray;

// Loads the model on first use and keeps it for the rest of the process, so a reference to it
// stays valid for as long as a test needs it.
const TextModel& goldenTextModel() {
  static const auto model = std::make_unique<TextModel>(TextModel::load(goldenModel()));
  return *model;
}

KernelContext exactContext(ThreadPool* threads) {
  KernelContext context;
  context.threads = threads;
  // The avx512Bf16 kernels are held to a much looser error bound than avx512, so a close argmax
  // could differ from the recorded one. Other instruction sets stay as detected.
  if (context.isa == KernelIsa::avx512Bf16) context.isa = KernelIsa::avx512;
  return context;
}

GenerationPrompt goldenPrompt(const std::string& run) {
  const auto dir = goldenCase() / run;
  const auto json = testing::readRun(run);
  GenerationPrompt prompt;
  prompt.tokens = readArray<TokenId>(dir / "text/input_ids.i32");
  std::vector<ImageTokenGrid> grids;
  // A text run has no image tokens: its grids and image arrays stay empty, and no vision file is
  // opened.
  if (json["n_image_tokens"].get<int>() > 0) {
    // Both sides of the recorded grid are halved, so a grid_thw of {1, 4, 6} becomes a 2 by 3 grid
    // of image tokens.
    grids.push_back(
        {json["grid_thw"][1].get<std::int64_t>() / 2, json["grid_thw"][2].get<std::int64_t>() / 2});
    prompt.images.embeddings = readArray<float>(dir / "vision/image_embeds.f32");
    for (int j = 0; j < 3; ++j)
      prompt.images.deepstack.push_back(
          readArray<float>(dir / ("vision/deepstack_" + std::to_string(j) + ".f32")));
    prompt.images.rows = json["n_image_tokens"].get<std::int64_t>();
  }
  // Positions depend on both the tokens and the grids, so they come last.
  prompt.positions = promptPositions(prompt.tokens, goldenTextModel().config().imageTokenId, grids);
  return prompt;
}

std::vector<TokenId> goldenArgmaxes(const std::string& run) {
  std::vector<TokenId> ids;
  const auto json = testing::readRun(run);
  for (const auto& step : json["decode"]) ids.push_back(step["argmax"].get<TokenId>());
  return ids;
}

GenerationSettings greedy(std::int64_t maxTokens) {
  GenerationSettings settings;
  settings.sampling.temperature = 0;
  // A penalty would change the logits before the argmax is taken, and the recorded argmaxes could
  // no longer be matched.
  settings.sampling.repetitionPenalty.reset();
  settings.maxTokens = maxTokens;
  return settings;
}

// Writes "<id>" for each token, and "." when the stream ends.
class IdText : public TokenTextDecoder {
 public:
  std::string push(TokenId token) override { return "<" + std::to_string(token) + ">"; }
  std::string finish() override { return "."; }
};

struct Streamed {
  std::vector<TokenId> tokens;
  std::string text;
};

Streamed drain(Generation& generation) {
  Streamed out;
  // Ends at the first empty result. Tokens and text are collected separately, so a chunk that
  // carries only text, such as the closing ".", is kept too. An exception from next() passes
  // through to the test.
  while (auto chunk = generation.next()) {
    out.tokens.insert(out.tokens.end(), chunk->tokens.begin(), chunk->tokens.end());
    out.text += chunk->text;
  }
  return out;
}

TEST(Generation, StreamsTheGreedyContinuationOfTheReference) {
  ThreadPool threads(4);
  for (const std::string run : {"run-text", "run-img64"}) {
    SCOPED_TRACE(run);
    const auto expected = goldenArgmaxes(run);
    // The token budget equals the number of recorded steps, which is why the run must end with
    // maxTokens.
    Generation generation(goldenTextModel(), exactContext(&threads), goldenPrompt(run),
                          greedy(static_cast<std::int64_t>(expected.size())), std::make_unique<IdText>());
    const Streamed streamed = drain(generation);
    generation.synchronize();
    EXPECT_EQ(streamed.tokens, expected);
    std::string text;
    for (const TokenId id : expected) text += "<" + std::to_string(id) + ">";
    EXPECT_EQ(streamed.text, text + ".");
    EXPECT_EQ(generation.end(), GenerationEnd::maxTokens);
  }
}

TEST(Generation, EndsAtAStopTokenWithoutEmittingIt) {
  ThreadPool threads(2);
  const auto expected = goldenArgmaxes("run-text");
  GenerationSettings settings = greedy(50);
  // The fourth recorded token becomes a stop token, so exactly the first three may appear. The
  // budget of 50 leaves room for the stop to come first.
  settings.stopTokens = {expected[3], 151645};
  Generation generation(goldenTextModel(), exactContext(&threads), goldenPrompt("run-text"), settings,
                        nullptr);
  EXPECT_EQ(drain(generation).tokens, std::vector<TokenId>(expected.begin(), expected.begin() + 3));
  generation.synchronize();
  EXPECT_EQ(generation.end(), GenerationEnd::stopToken);
}

TEST(Generation, CancelFromAnotherThreadEndsTheStream) {
  ThreadPool threads(2);
  // During decoding: the consumer has read a few chunks.
  {
    // The huge budget keeps the run from finishing by itself before the cancel arrives.
    Generation generation(goldenTextModel(), exactContext(&threads), goldenPrompt("run-text"), greedy(100000),
                          nullptr);
    ASSERT_TRUE(generation.next());
    ASSERT_TRUE(generation.next());
    std::thread canceller([&] { generation.cancel(); });
    // Joining first means cancel() has returned before the next read, which must then be empty.
    canceller.join();
    EXPECT_FALSE(generation.next());
    generation.synchronize();
    EXPECT_EQ(generation.end(), GenerationEnd::cancelled);
  }
  // During a long prefill: the generation stops between prefill steps, before any token.
  {
    GenerationSettings settings = greedy(10);
    // The smallest step gives the prefill as many boundaries as possible at which the cancel can
    // be noticed.
    settings.prefillStep = 1;
    Generation generation(goldenTextModel(), exactContext(&threads), goldenPrompt("run-img512"), settings,
                          nullptr);
    generation.cancel();
    EXPECT_FALSE(generation.next());
    generation.synchronize();
    EXPECT_EQ(generation.end(), GenerationEnd::cancelled);
  }
  // Leaving the stream unread: the destructor cancels and waits.
  Generation abandoned(goldenTextModel(), exactContext(&threads), goldenPrompt("run-text"), greedy(100000),
                       nullptr);
}

TEST(Generation, ReportsFailuresThroughTheStream) {
  GenerationPrompt outsideVocabulary = goldenPrompt("run-text");
  // The positions were computed from the original tokens, so the bad id is the only thing wrong
  // with this prompt. Construction succeeds and the error surfaces in next().
  outsideVocabulary.tokens.back() = 200000;
  Generation failing(goldenTextModel(), exactContext(nullptr), std::move(outsideVocabulary), greedy(5),
                     nullptr);
  EXPECT_THROW(failing.next(), std::invalid_argument);
  failing.synchronize();
  // A failed run has no end reason, not even cancelled.
  EXPECT_FALSE(failing.end());

  GenerationPrompt missingRows = goldenPrompt("run-img64");
  // The row count and the arrays shrink together, so the image data falls short of the image
  // tokens in the prompt. This is refused by the constructor, before there is a stream to read.
  missingRows.images.rows -= 1;
  missingRows.images.embeddings.resize(missingRows.images.embeddings.size() - 128);
  for (auto& layer : missingRows.images.deepstack) layer.resize(layer.size() - 128);
  EXPECT_THROW(
      Generation(goldenTextModel(), exactContext(nullptr), std::move(missingRows), greedy(5), nullptr),
      std::invalid_argument);
}

TEST(Generation, StopTokensComeFromBothConfigurationFiles) {
  const auto folder = goldenModel();
  // Comparing vectors also fixes the order of the ids and rules out duplicates.
  EXPECT_EQ(stopTokenIds(folder, ModelConfig::load(folder)), (std::vector<TokenId>{151645, 151643}));
}

}  // namespace
}  // namespace tavimond::vlm
