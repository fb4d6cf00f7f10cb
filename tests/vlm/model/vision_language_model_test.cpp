/*
 * Runs the whole path from a picture and a question to answer tokens and compares the stages with
 * recorded reference runs. prepare turns text and image into a rendered prompt, token ids,
 * positions and image features; the tests feed these to a TextDecoder by hand, or pass them to
 * generate and collect the streamed chunks. The model is loaded once from a temporary folder and
 * shared. Exact kernels are held to a tight tolerance, the default ones to a looser tier.
 */
#include "vlm/pipeline/vision_language_model.hpp"

#include "vlm/fixtures/real_tokenizer.hpp"
#include "vlm/runtime/thread_pool.hpp"
#include "vlm/support/golden_case.hpp"

#include <gtest/gtest.h>

namespace tavimond::vlm {
namespace {

using testing::exactContext;
using testing::goldenCase;
using testing::readArray;
using testing::relativeError;

// A copy of the tiny model's folder with the real tokenizer.json beside it, as a published folder has it
// (a model folder's files must be its own: links out of it are refused).
struct GoldenFolder {
  // copy_file throws when the target exists or the source is a directory, so the tiny model's
  // folder must be flat and have no tokenizer.json of its own.
  GoldenFolder() {
    for (const auto& entry : std::filesystem::directory_iterator(testing::goldenModel()))
      std::filesystem::copy_file(entry.path(), dir / entry.path().filename().string());
    std::filesystem::copy_file(tavimond::testing::realTokenizerFile(), dir / "tokenizer.json");
  }
  tavimond::testing::TempDir dir;
};

const VisionLanguageModel& goldenModel() {
  // Declared before the model so that it is destroyed after it: the folder exists for as long as
  // the model does.
  static const GoldenFolder folder;
  static const auto model = VisionLanguageModel::load(folder.dir.path());
  return *model;
}

// The pixel array carries no dimensions, so they are given here: 96 x 64 pixels of three bytes are
// 18432 bytes.
RgbImage imageA() { return {96, 64, readArray<std::uint8_t>(goldenCase() / "images/image-a.rgb")}; }

// From picture and text to prompt ids, positions and the logits of the first answer token, and the
// greedy continuation fed its own choices.
TEST(VisionLanguageModel, ImagePromptsMatchTheReference) {
  ThreadPool threads(4);
  const auto context = exactContext(&threads);
  const RgbImage image = imageA();
  for (const std::string run : {"run-img64", "run-img512"}) {
    SCOPED_TRACE(run);
    const auto json = testing::readRun(run);
    const auto dir = goldenCase() / run;
    const auto input =
        goldenModel().prepare(context, "Describe this image.", &image, json["max_side"].get<std::int64_t>());
    EXPECT_EQ(input.renderedPrompt, tavimond::testing::readText(dir / "text/prompt.txt"));
    // A fatal check, because the position file is indexed by this prompt's length n and a
    // different count would read the wrong entries.
    ASSERT_EQ(input.prompt.tokens, readArray<TokenId>(dir / "text/input_ids.i32"));
    ASSERT_TRUE(input.grid.has_value());
    EXPECT_EQ(*input.grid, (PatchGrid{json["grid_thw"][0], json["grid_thw"][1], json["grid_thw"][2]}));
    const auto thw = readArray<std::int32_t>(dir / "text/position_ids.i32");
    const std::size_t n = input.prompt.tokens.size();
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_EQ(input.prompt.positions.positions[i], (Position3{thw[i], thw[n + i], thw[2 * n + i]})) << i;
    EXPECT_EQ(input.prompt.positions.ropeDelta, json["rope_delta"].get<std::int64_t>());

    TextDecoder decoder(goldenModel().text(), context);
    std::vector<float> logits(static_cast<std::size_t>(decoder.vocab()));
    const ImageFeatures features = input.prompt.images.view();
    // The whole prompt goes through a single forward call here, without the chunking that prefill
    // does.
    decoder.forward(input.prompt.tokens, input.prompt.positions.positions, &features, 0, logits.data());
    const auto golden = readArray<float>(dir / "text/logits_prefill.f32");
    EXPECT_LT(relativeError(logits.data(), golden.data(), golden.size()), 1e-4);
    for (const auto& step : json["decode"]) {
      const auto k = step["step"].get<std::int64_t>();
      if (k > 0) {
        // The decoder's own choice is fed back, not the recorded token, so a wrong choice at one
        // step also shows in the steps after it.
        const auto token = static_cast<TokenId>(testing::argmax(logits));
        // next takes the token's index in the sequence. The prompt fills 0 to n - 1, so step 1
        // asks for index n.
        decoder.step(token, input.prompt.positions.next(static_cast<std::int64_t>(n) + k - 1), logits.data());
      }
      EXPECT_EQ(testing::argmax(logits), step["argmax"].get<std::int64_t>()) << "step " << k;
    }
  }
}

// The production kernels (bf16 vision products, int8 products of 4-bit weights, a half-precision key/value
// cache) end to end, from picture to teacher-forced steps: the reference's bf16 tier (logits within 8e-2,
// the argmax where the golden margin is at least 1.6).
TEST(VisionLanguageModel, FastKernelsStayWithinTheBf16Tier) {
  ThreadPool threads(4);
  KernelContext context;
  context.threads = &threads;
  const RgbImage image = imageA();
  for (const std::string run : {"run-img64", "run-img512"}) {
    SCOPED_TRACE(run);
    const auto json = testing::readRun(run);
    const auto dir = goldenCase() / run;
    const auto input =
        goldenModel().prepare(context, "Describe this image.", &image, json["max_side"].get<std::int64_t>());
    TextDecoder decoder(goldenModel().text(), context);
    std::vector<float> logits(static_cast<std::size_t>(decoder.vocab()));
    const ImageFeatures features = input.prompt.images.view();
    decoder.forward(input.prompt.tokens, input.prompt.positions.positions, &features, 0, logits.data());
    const auto prefillLogits = readArray<float>(dir / "text/logits_prefill.f32");
    const bool hasSteps = std::filesystem::exists(dir / "text/logits_steps.f32");  // not every run keeps them
    const auto steps = hasSteps ? readArray<float>(dir / "text/logits_steps.f32") : std::vector<float>{};
    const std::size_t n = input.prompt.tokens.size();
    for (const auto& step : json["decode"]) {
      const auto k = step["step"].get<std::int64_t>();
      SCOPED_TRACE(k);
      if (k > 0)
        decoder.step(step["input_token"].get<TokenId>(),
                     input.prompt.positions.next(static_cast<std::int64_t>(n) + k - 1), logits.data());
      // Step 0 is checked against the prefill file, which must exist. Later steps have golden
      // logits only in runs that keep them; in the others just the argmax below is checked.
      if (k == 0 || hasSteps) {
        const float* golden = k == 0 ? prefillLogits.data() : steps.data() + k * logits.size();
        EXPECT_LT(relativeError(logits.data(), golden, logits.size()), 8e-2);
      }
      // Rounding may swap two close candidates, so a small margin between the reference's best two
      // makes the argmax no fair test.
      if (step["margin_top1_top2"].get<double>() >= 1.6) {
        EXPECT_EQ(testing::argmax(logits), step["argmax"].get<std::int64_t>());
      }
    }
  }
}

TEST(VisionLanguageModel, TextOnlyPromptsHaveNoImage) {
  // Without an image the result must say so in two ways: no grid and zero feature rows.
  const auto input = goldenModel().prepare(exactContext(nullptr), "Write one word.", nullptr, 1024);
  EXPECT_EQ(input.prompt.tokens, readArray<TokenId>(goldenCase() / "run-text/text/input_ids.i32"));
  EXPECT_FALSE(input.grid.has_value());
  EXPECT_EQ(input.prompt.images.rows, 0);
}

TEST(VisionLanguageModel, StreamsAGreedyAnswer) {
  ThreadPool threads(2);
  const auto context = exactContext(&threads);
  const RgbImage image = imageA();
  GenerationSettings settings;
  // Temperature 0 makes the sampling greedy, so the answer can be compared token by token with the
  // recorded argmax values.
  settings.sampling.temperature = 0;
  settings.maxTokens = 8;
  auto generation = goldenModel().generate(
      context, goldenModel().prepare(context, "Describe this image.", &image, 64), settings);
  std::vector<TokenId> tokens;
  // The stream ends when next returns nothing. A chunk carries a list of tokens, so its whole list
  // is appended.
  while (auto chunk = generation->next())
    tokens.insert(tokens.end(), chunk->tokens.begin(), chunk->tokens.end());
  std::vector<TokenId> expected;
  const auto json = testing::readRun("run-img64");
  for (const auto& step : json["decode"])
    expected.push_back(static_cast<TokenId>(step["argmax"].get<std::int64_t>()));
  // Checked before the resize, which would otherwise pad a short recording with zero ids.
  ASSERT_GE(expected.size(), 8u);
  expected.resize(8);
  // The comparison covers the length too: the answer must have exactly maxTokens tokens, neither
  // stopping early nor running over.
  EXPECT_EQ(tokens, expected);
}

}  // namespace
}  // namespace tavimond::vlm
