/*
 * Replays recorded reference runs through the text decoder and compares positions, logits and
 * greedy choices with the stored ones. GoldenRun reads a run's files and hands them out as decoder
 * input; prefill then fills a decoder's cache and writes the logits after the prompt, and step
 * extends that cache by one token. The tests share one loaded model but build their own decoders,
 * since a decoder carries the state of its sequence. Further tests check that chunking does not
 * change results and that rejected input leaves the cache empty.
 */
#include "vlm/model/text_decoder.hpp"

#include "vlm/runtime/thread_pool.hpp"
#include "vlm/support/golden_case.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tavimond::vlm {
namespace {

using testing::exactContext;
using testing::goldenCase;
using testing::goldenModel;
using testing::readArray;
using testing::relativeError;

// Loaded on the first call and kept for the rest of the process, so the tests here pay for loading
// once.
const TextModel& goldenTextModel() {
  static const auto model = std::make_unique<TextModel>(TextModel::load(goldenModel()));
  return *model;
}

// One golden run: the prompt with its positions and, for image runs, the vision tower's output.
struct GoldenRun {
  explicit GoldenRun(const std::string& name) : dir(goldenCase() / name), json(testing::readRun(name)) {
    tokens = readArray<TokenId>(dir / "text/input_ids.i32");
    const auto thw = readArray<std::int32_t>(dir / "text/position_ids.i32");
    const std::size_t n = tokens.size();
    // The file stores one axis after another, n values for each, not triples per token. With n =
    // 4, token 1 takes entries 1, 5 and 9.
    for (std::size_t i = 0; i < n; ++i) positions.push_back({thw[i], thw[n + i], thw[2 * n + i]});
    if (json["n_image_tokens"].get<int>() > 0) {
      embeddings = readArray<float>(dir / "vision/image_embeds.f32");
      for (int j = 0; j < 3; ++j)
        deepstack.push_back(readArray<float>(dir / ("vision/deepstack_" + std::to_string(j) + ".f32")));
      features.embeddings = embeddings.data();
      features.rows = json["n_image_tokens"].get<std::int64_t>();
      // features holds only pointers into embeddings and deepstack, so those vectors must not
      // change afterwards, and a copied GoldenRun would still point into the original.
      for (const auto& rows : deepstack) features.deepstack.push_back(rows.data());
    }
  }

  // A text run passes null instead of an empty feature set. For image runs the result points into
  // this object, which must outlive it.
  DecoderInput input() const { return {tokens, positions, features.rows > 0 ? &features : nullptr}; }
  // Step 0 is the first token after the prompt. An image can take up fewer positions than tokens,
  // which rope_delta makes up for: six tokens whose last position is 3 have a delta of -2, so step
  // 0 gives 6 + 0 - 2 = 4.
  Position3 decodePosition(std::int64_t step) const {
    return Position3::text(static_cast<std::int64_t>(tokens.size()) + step +
                           json["rope_delta"].get<std::int64_t>());
  }

  std::filesystem::path dir;
  nlohmann::json json;
  std::vector<TokenId> tokens;
  std::vector<Position3> positions;
  std::vector<float> embeddings;
  std::vector<std::vector<float>> deepstack;
  ImageFeatures features;
};

TEST(TextDecoder, PromptPositionsMatchTheReference) {
  for (const std::string name : {"run-text", "run-img64", "run-img512"}) {
    SCOPED_TRACE(name);
    const GoldenRun run(name);
    std::vector<ImageTokenGrid> grids;
    if (run.features.rows > 0) {
      const auto grid = run.json["grid_thw"];
      // The stored grid counts patches, while the prompt has one token per 2 x 2 patches: a 4 x 4
      // patch grid becomes 2 x 2, or four tokens.
      grids.push_back({grid[1].get<std::int64_t>() / 2, grid[2].get<std::int64_t>() / 2});
    }
    const auto positions = promptPositions(run.tokens, goldenTextModel().config().imageTokenId, grids);
    EXPECT_EQ(positions.positions, run.positions);
    EXPECT_EQ(positions.ropeDelta, run.json["rope_delta"].get<std::int64_t>());
  }
}

TEST(TextDecoder, PromptPositionsRejectImagesThatDoNotMatchTheirGrids) {
  const std::vector<TokenId> tokens{1, 9, 9, 9, 9, 2};
  // The prompt has one run of four image tokens. 2 x 2 fits it, 2 x 3 would need six, and the
  // extra 1 x 1 grid has no tokens left to cover.
  const std::vector<ImageTokenGrid> fits{{2, 2}}, tooBig{{2, 3}}, twoGrids{{2, 2}, {1, 1}};
  // The text after a 2 x 2 image continues at its start + 2.
  EXPECT_EQ(promptPositions(tokens, 9, fits).positions.back(), Position3::text(3));
  EXPECT_THROW(promptPositions(tokens, 9, tooBig), std::invalid_argument);
  EXPECT_THROW(promptPositions(tokens, 9, twoGrids), std::invalid_argument);
  EXPECT_THROW(promptPositions(tokens, 9, {}), std::invalid_argument);
}

// Prefill logits and the teacher-forced greedy continuation of every golden run, with float32
// activations: logits within 1e-4 of the reference and the same argmax at every step.
TEST(TextDecoder, MatchesTheReferenceRuns) {
  ThreadPool threads(4);
  for (const std::string name : {"run-text", "run-img64", "run-img512"}) {
    SCOPED_TRACE(name);
    const GoldenRun run(name);
    TextDecoder decoder(goldenTextModel(), exactContext(&threads));
    std::vector<float> logits(static_cast<std::size_t>(decoder.vocab()));
    ASSERT_TRUE(prefill(decoder, run.input(), kDefaultPrefillStep, logits.data()));

    const auto golden = readArray<float>(run.dir / "text/logits_prefill.f32");
    EXPECT_LT(relativeError(logits.data(), golden.data(), golden.size()), 1e-4);
    const bool hasSteps = std::filesystem::exists(run.dir / "text/logits_steps.f32");
    const auto steps = hasSteps ? readArray<float>(run.dir / "text/logits_steps.f32") : std::vector<float>{};

    const auto& decode = run.json["decode"];
    for (std::size_t step = 0; step < decode.size(); ++step) {
      SCOPED_TRACE(step);
      // Step 0 is answered by the prefill logits, so nothing is fed for it. Later steps feed the
      // recorded token, not the decoder's own choice, so one wrong argmax does not derail the
      // steps after it.
      if (step > 0) {
        const TokenId input = decode[step]["input_token"].get<TokenId>();
        // Decode step 1 feeds the first token after the prompt, which decodePosition counts as 0,
        // hence the - 1.
        const Position3 position = run.decodePosition(static_cast<std::int64_t>(step) - 1);
        EXPECT_EQ(position.t, decode[step]["position"].get<std::int64_t>());
        decoder.step(input, position, logits.data());
      }
      EXPECT_EQ(testing::argmax(logits), decode[step]["argmax"].get<std::int64_t>());
      if (hasSteps) {
        // The file has one row of vocabulary size per step, row 0 included, so the offset uses
        // step itself.
        EXPECT_LT(relativeError(logits.data(), steps.data() + step * logits.size(), logits.size()), 1e-4);
      }
    }
  }
}

// The production kernels may round prefill activations to bf16: the reference's looser tier.
TEST(TextDecoder, FastKernelsStayWithinTheBf16Tolerance) {
  ThreadPool threads(4);
  KernelContext context;
  context.threads = &threads;
  const GoldenRun run("run-img512");
  TextDecoder decoder(goldenTextModel(), context);
  std::vector<float> logits(static_cast<std::size_t>(decoder.vocab()));
  ASSERT_TRUE(prefill(decoder, run.input(), kDefaultPrefillStep, logits.data()));
  const auto golden = readArray<float>(run.dir / "text/logits_prefill.f32");
  EXPECT_LT(relativeError(logits.data(), golden.data(), golden.size()), 8e-2);
  // With the looser tolerance two close logits may swap places, so the argmax is compared only
  // where the reference's best two are far enough apart.
  if (run.json["decode"][0]["margin_top1_top2"].get<double>() >= 1.6) {
    EXPECT_EQ(testing::argmax(logits), run.json["decode"][0]["argmax"].get<std::int64_t>());
  }
}

// The cache must make step-by-step decoding, chunked prefill and one-shot prefill the same computation
// (DeepStack rows split across chunk borders included).
TEST(TextDecoder, CachedAndChunkedRunsEqualOneShotRecomputation) {
  ThreadPool threads(4);
  const GoldenRun run("run-img64");
  const auto& decode = run.json["decode"];
  const std::size_t n = run.tokens.size();

  TextDecoder oneShot(goldenTextModel(), exactContext(&threads));
  std::vector<float> expected(static_cast<std::size_t>(oneShot.vocab()));
  ASSERT_TRUE(prefill(oneShot, run.input(), kDefaultPrefillStep, expected.data()));

  for (const std::int64_t step : {1, 7, 64}) {
    SCOPED_TRACE(step);
    // The chunk size of 1 also runs without a thread pool, which covers the single-threaded path
    // in the same comparison.
    TextDecoder chunked(goldenTextModel(), exactContext(step == 1 ? nullptr : &threads));
    std::vector<float> logits(expected.size());
    ASSERT_TRUE(prefill(chunked, run.input(), step, logits.data()));
    EXPECT_LT(relativeError(logits.data(), expected.data(), expected.size()), 1e-5);
  }

  // Four cached steps against the whole longer sequence computed at once.
  std::vector<TokenId> tokens = run.tokens;
  std::vector<Position3> positions = run.positions;
  std::vector<float> stepLogits(expected.size());
  // oneShot still holds the prompt from the prefill above and grows by one token per turn, while
  // tokens and positions collect the same sequence for the recomputation. Entry 0 of decode is
  // skipped because it belongs to the prefill.
  for (std::size_t step = 1; step <= 4; ++step) {
    tokens.push_back(decode[step]["input_token"].get<TokenId>());
    positions.push_back(run.decodePosition(static_cast<std::int64_t>(step) - 1));
    oneShot.step(tokens.back(), positions.back(), stepLogits.data());
  }
  ASSERT_EQ(oneShot.length(), static_cast<std::int64_t>(n + 4));
  TextDecoder whole(goldenTextModel(), exactContext(&threads));
  std::vector<float> wholeLogits(expected.size());
  // The appended tokens are text, so the image features of the original prompt still fit the
  // longer one.
  ASSERT_TRUE(prefill(whole, {tokens, positions, &run.features}, kDefaultPrefillStep, wholeLogits.data()));
  EXPECT_LT(relativeError(stepLogits.data(), wholeLogits.data(), wholeLogits.size()), 1e-5);
}

TEST(TextDecoder, RejectsInputsThatDoNotFitAndKeepsTheSequence) {
  const GoldenRun run("run-img64");
  TextDecoder decoder(goldenTextModel(), exactContext(nullptr));
  std::vector<float> logits(static_cast<std::size_t>(decoder.vocab()));
  // The copy shares the float data and only its row count differs, so run.features stays intact
  // for the prefill at the end.
  ImageFeatures missingRows = run.features;
  missingRows.rows -= 1;
  EXPECT_THROW(prefill(decoder, {run.tokens, run.positions, nullptr}, 512, logits.data()),
               std::invalid_argument);
  EXPECT_THROW(prefill(decoder, {run.tokens, run.positions, &missingRows}, 512, logits.data()),
               std::invalid_argument);
  // Token ids run from 0 to vocab() - 1, so vocab() is the smallest id past the end.
  EXPECT_THROW(decoder.step(static_cast<TokenId>(decoder.vocab()), Position3::text(0), logits.data()),
               std::invalid_argument);
  EXPECT_EQ(decoder.length(), 0);

  // A stop request between chunks leaves the chunks already done in the cache.
  int calls = 0;
  // The stop function is asked before the first chunk too: call 1 lets 32 tokens through and call
  // 2 stops the run. This needs a prompt of more than 32 tokens.
  EXPECT_FALSE(prefill(decoder, run.input(), 32, logits.data(), [&] { return ++calls == 2; }));
  EXPECT_EQ(decoder.length(), 32);
}

}  // namespace
}  // namespace tavimond::vlm
