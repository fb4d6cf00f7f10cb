/*
 * Runs the vision tower of the golden model on stored patches and compares its results with
 * reference arrays. The exact run also fills a VisionTrace, so intermediate stages can be checked
 * and not just the final features. A second run uses the default kernels and a wider tolerance,
 * and the last test covers grids that must be refused. The tests share one tower, which run()
 * leaves unchanged as far as its const interface goes.
 */
#include "vlm/vision/vision_tower.hpp"

#include "vlm/model/model_config.hpp"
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

// The weights must be declared before the tower: members are initialized in declaration order, and
// the tower's initializer uses them.
struct GoldenTower {
  ModelWeights weights = ModelWeights::open(goldenModel());
  VisionTower tower{weights, VisionConfig::parse(readConfigFile(goldenModel() / "config.json"))};
};

const VisionTower& goldenTower() {
  // Opens the model on first use and keeps it for the whole program, so the weights and the tower
  // are set up once for all tests here.
  static const auto golden = std::make_unique<GoldenTower>();
  return golden->tower;
}

// The size is checked first because relativeError reads golden.size() values from both arrays. A
// failed ASSERT leaves just this helper, so the calling test goes on to its next stage.
void expectClose(const std::vector<float>& actual, const std::filesystem::path& file, double tolerance) {
  SCOPED_TRACE(file.filename().string());
  const auto golden = readArray<float>(file);
  ASSERT_EQ(actual.size(), golden.size());
  EXPECT_LT(relativeError(actual.data(), golden.data(), golden.size()), tolerance);
}

// Stages are compared in the order from patch embedding to final embeddings, so the first failure
// reported hints at where the results begin to drift.
TEST(VisionTower, EveryStageMatchesTheReference) {
  ThreadPool threads(4);
  for (const std::string run : {"run-img64", "run-img512"}) {
    SCOPED_TRACE(run);
    const auto dir = goldenCase() / run;
    const auto json = testing::readRun(run);
    const PatchGrid grid{json["grid_thw"][0], json["grid_thw"][1], json["grid_thw"][2]};
    const auto patches = readArray<float>(dir / "pixel_values.f32");
    VisionTrace trace;
    const auto features = goldenTower().run(exactContext(&threads), patches.data(), grid, &trace);

    constexpr double kTolerance = 1e-4;
    expectClose(trace.patchEmbedding, dir / "vision/patch_embed.f32", kTolerance);
    expectClose(trace.positionEmbedding, dir / "vision/pos_embed.f32", kTolerance);
    // The reference stores the rotary tables duplicated to the head width.
    std::vector<float> cosRows, sinRows;
    // The number of rotary values per patch in the trace. The loop writes each patch's row twice
    // in succession, so a row (a, b) becomes (a, b, a, b), the layout of the stored file.
    const std::size_t half = trace.ropeCos.size() / static_cast<std::size_t>(grid.patches());
    for (std::size_t r = 0; r < static_cast<std::size_t>(grid.patches()); ++r)
      for (int copy = 0; copy < 2; ++copy) {
        cosRows.insert(cosRows.end(), trace.ropeCos.begin() + r * half,
                       trace.ropeCos.begin() + (r + 1) * half);
        sinRows.insert(sinRows.end(), trace.ropeSin.begin() + r * half,
                       trace.ropeSin.begin() + (r + 1) * half);
      }
    expectClose(cosRows, dir / "vision/rope_cos.f32", kTolerance);
    expectClose(sinRows, dir / "vision/rope_sin.f32", kTolerance);
    for (std::size_t b = 0; b < trace.blocks.size(); ++b)
      expectClose(trace.blocks[b], dir / ("vision/block_" + std::to_string(b) + ".f32"), kTolerance);
    // The loop below indexes three deepstack outputs, so the count must hold first.
    ASSERT_EQ(features.deepstack.size(), 3u);
    for (std::size_t j = 0; j < 3; ++j)
      expectClose(features.deepstack[j], dir / ("vision/deepstack_" + std::to_string(j) + ".f32"),
                  kTolerance);
    expectClose(features.embeddings, dir / "vision/image_embeds.f32", kTolerance);
    // Four patches merge into one output row: the 14 x 20 grid has 280 patches and gives 70 rows.
    EXPECT_EQ(features.rows, grid.patches() / 4);
  }
}

// With bf16 activations where the CPU has them: the looser tier.
TEST(VisionTower, FastKernelsStayWithinTheLooserTier) {
  ThreadPool threads(4);
  const auto dir = goldenCase() / "run-img64";
  const auto patches = readArray<float>(dir / "pixel_values.f32");
  // Sets nothing but the threads and leaves the kernel choice at its defaults, unlike
  // exactContext. The allowed error is 200 times that of the exact run.
  KernelContext context;
  context.threads = &threads;
  const auto features = goldenTower().run(context, patches.data(), {1, 14, 20});
  expectClose(features.embeddings, dir / "vision/image_embeds.f32", 2e-2);
  expectClose(features.deepstack[2], dir / "vision/deepstack_2.f32", 2e-2);
}

TEST(VisionTower, RejectsGridsThatAreNotWholeBlocks) {
  // Room for 15 patches covers both grids, 1 x 3 x 5 = 15 and 2 x 2 x 2 = 8. The first has odd
  // sides that cannot be split into 2 x 2 blocks; the second has even sides but a first dimension
  // of 2.
  const std::vector<float> patches(15 * 1536);
  EXPECT_THROW(goldenTower().run(exactContext(nullptr), patches.data(), {1, 3, 5}), std::invalid_argument);
  EXPECT_THROW(goldenTower().run(exactContext(nullptr), patches.data(), {2, 2, 2}), std::invalid_argument);
}

}  // namespace
}  // namespace tavimond::vlm
