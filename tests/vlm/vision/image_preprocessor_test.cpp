/*
 * Checks the path from a photo to the patches for the vision tower: fitting the picture inside a
 * maximum side, rounding the size to one the tower takes, resampling, normalizing and cutting into
 * patches. Size rules are tested first on numbers alone, then the resampling weights and the
 * normalization table, and last prepareImage as a whole. Apart from the size and error cases
 * written here, expected values come from files in the golden case folder and are compared
 * exactly, without a tolerance.
 */
#include "vlm/vision/image_preprocessor.hpp"

#include "vlm/support/golden_case.hpp"

#include <gtest/gtest.h>

namespace tavimond::vlm {
namespace {

using testing::goldenCase;
using testing::readArray;

nlohmann::json readUnit(const std::string& name) {
  return nlohmann::json::parse(tavimond::testing::readText(goldenCase() / "unit" / name));
}

// The .rgb file is read as bare bytes, so the caller supplies the size, and it must match the data
// at three bytes per pixel: 96 x 64 needs 18432 bytes.
RgbImage goldenImage(const std::string& name, std::int64_t width, std::int64_t height) {
  return {width, height, readArray<std::uint8_t>(goldenCase() / "images" / (name + ".rgb"))};
}

const PreprocessorConfig& goldenConfig() {
  // Loaded on the first call and then shared by the tests; the returned reference stays valid
  // until the program ends.
  static const auto config = PreprocessorConfig::load(testing::goldenModel());
  return config;
}

TEST(ImageSizes, MatchTheReferenceTables) {
  for (const auto& c : readUnit("fit_inside.json")["cases"]) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(fitInside({c["w"], c["h"]}, c["max_side"]), (PixelSize{c["w1"], c["h1"]}));
  }
  const auto& config = goldenConfig();
  // The size cases below depend on these limits: 65536 is 256 x 256 pixels and 16777216 is 4096 x
  // 4096.
  EXPECT_EQ(config.minPixels, 65536);
  EXPECT_EQ(config.maxPixels, 16777216);
  for (const auto& c : readUnit("smart_resize.json")["cases"]) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(smartResize({c["w"], c["h"]}, config), (PixelSize{c["w_bar"], c["h_bar"]}));
  }
}

// Follows photos through both size steps. 6000 x 4000 first becomes 1024 x 682, then 1024 x 672,
// which is 42 rows of 64 patches at 16 pixels a side. For 4000 x 100 the first step leaves 1024 x
// 25, far below 65536 pixels, so the result grows to 1664 x 64 and passes the maximum side.
TEST(ImageSizes, PhotoShapesGiveTheirGridsAndTokenCounts) {
  struct Case {
    PixelSize photo;
    std::int64_t maxSide;
    PatchGrid grid;
  };
  const Case cases[] = {
      {{1000, 1000}, 1024, {1, 64, 64}},  // square, enlarged
      {{4000, 3000}, 1024, {1, 48, 64}},  // 4:3 landscape
      {{3000, 4000}, 1024, {1, 64, 48}},  // 4:3 portrait
      {{6000, 4000}, 1024, {1, 42, 64}},  // 3:2: 682 rows round down to 672
      {{1920, 1080}, 1024, {1, 36, 64}},  // 16:9
      {{4000, 100}, 1024, {1, 4, 104}},   // thin strip: the pixel minimum widens it
      {{100, 4000}, 1024, {1, 104, 4}},  {{40, 30}, 1024, {1, 48, 64}},  // tiny, enlarged to the full side
      {{3, 2}, 1024, {1, 42, 64}},       {{2000, 1000}, 512, {1, 16, 32}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.photo.width) + " x " + std::to_string(c.photo.height));
    const auto grid = patchGrid(preparedSize(c.photo, c.maxSide, goldenConfig()), goldenConfig());
    EXPECT_EQ(grid, c.grid);
  }
  // Token counts of ordinary photos at 1024: one token per 2 x 2 patches.
  RgbImage photo{400, 300, std::vector<std::uint8_t>(400 * 300 * 3, 128)};
  // 400 x 300 grows to 1024 x 768, a grid of 48 x 64 patches, and 3072 / 4 gives 768 tokens.
  EXPECT_EQ(prepareImage(photo, 1024, goldenConfig()).tokenCount, 768);
}

TEST(ImageSizes, RejectImagesTheTowerCannotTake) {
  EXPECT_THROW(fitInside({0, 10}, 1024), VisionInputError);
  EXPECT_THROW(fitInside({10, 10}, 0), VisionInputError);
  EXPECT_THROW(fitInside({1000, 1}, 64), ImageProportionsError);  // short side floors to 0
  EXPECT_THROW(preparedSize({5000, 20}, 1024, goldenConfig()), ImageProportionsError);  // aspect ratio 250
  EXPECT_NO_THROW(preparedSize({2000, 10}, 2000, goldenConfig()));                      // exactly 200
  // A 10 x 10 picture needs 300 bytes, so this buffer is one byte short.
  RgbImage truncated{10, 10, std::vector<std::uint8_t>(299)};
  EXPECT_THROW(prepareImage(truncated, 64, goldenConfig()), VisionInputError);
}

// The limits may stand under "size" with either pair of names, or at the top level. Each spelling
// uses different numbers, so a value picked up from elsewhere would show. The other keys may be
// missing, but a negative patch size or a minimum above the maximum is refused.
TEST(ImageSizes, ConfigAcceptsEveryPixelLimitSpelling) {
  const auto limits = [](const char* text) {
    const auto c = PreprocessorConfig::parse(nlohmann::json::parse(text));
    return std::vector<std::int64_t>{c.minPixels, c.maxPixels};
  };
  using Limits = std::vector<std::int64_t>;
  EXPECT_EQ(limits(R"({"size": {"shortest_edge": 10, "longest_edge": 20}})"), (Limits{10, 20}));
  EXPECT_EQ(limits(R"({"size": {"min_pixels": 11, "max_pixels": 21}})"), (Limits{11, 21}));
  EXPECT_EQ(limits(R"({"min_pixels": 12, "max_pixels": 22})"), (Limits{12, 22}));
  EXPECT_THROW(PreprocessorConfig::parse(nlohmann::json::parse(R"({"patch_size": -16})")), VisionInputError);
  EXPECT_THROW(PreprocessorConfig::parse(nlohmann::json::parse(R"({"min_pixels": 30, "max_pixels": 20})")),
               VisionInputError);
}

TEST(BicubicResample, TapsMatchTheReferenceBitForBit) {
  const auto tables = readUnit("bicubic_coefficients.json")["tables"];
  for (const auto& [name, rows] : tables.items()) {
    SCOPED_TRACE(name);
    // Table names hold the two sizes around "_to_", whose four characters are skipped: a name like
    // 64_to_320 gives the arguments 64 and 320.
    const auto split = name.find("_to_");
    const auto taps = bicubicTaps(std::stoll(name.substr(0, split)), std::stoll(name.substr(split + 4)));
    // The sizes must agree before the loop uses the same index on both sides.
    ASSERT_EQ(taps.size(), rows.size());
    for (std::size_t i = 0; i < taps.size(); ++i) {
      EXPECT_EQ(taps[i].first, rows[i]["xmin"].get<std::int64_t>()) << "output " << i;
      // The weights are fixed-point integers, so equality is exact and a rounding difference of
      // one unit fails.
      EXPECT_EQ(taps[i].weights, rows[i]["weights_fixed22"].get<std::vector<std::int32_t>>())
          << "output " << i;
    }
  }
}

TEST(ImagePreprocessor, NormalizationTableIsCorrectlyRounded) {
  const auto golden = readArray<float>(goldenCase() / "unit/normalize_lut.f32");
  ASSERT_EQ(golden.size(), 256u);
  for (int x = 0; x < 256; ++x)
    EXPECT_EQ(normalizationTable()[static_cast<std::size_t>(x)], golden[static_cast<std::size_t>(x)]) << x;
}

// Enlarging (image-a to 320 x 224 and 512 x 352) and shrinking (image-b to 320 x 224): pictures and
// patches bit for bit.
TEST(ImagePreprocessor, PicturesAndPatchesMatchTheReferenceExactly) {
  // With a maximum side of 64, image-a would fit in 64 x 42, but the pixel minimum lifts it to 320
  // x 224. At 512 it fits in 512 x 341 and is rounded to 512 x 352.
  struct Case {
    const char* run;
    const char* image;
    PixelSize imageSize;
    std::int64_t maxSide;
    PatchGrid grid;
  };
  const Case cases[] = {
      {"run-img64", "image-a", {96, 64}, 64, {1, 14, 20}},
      {"run-img512", "image-a", {96, 64}, 512, {1, 22, 32}},
      {"pre-imgb320", "image-b", {480, 320}, 320, {1, 14, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    const auto prepared =
        prepareImage(goldenImage(c.image, c.imageSize.width, c.imageSize.height), c.maxSide, goldenConfig());
    EXPECT_EQ(prepared.grid, c.grid);
    // Four patches make one token: 14 x 20 gives 70 and 22 x 32 gives 176.
    EXPECT_EQ(prepared.tokenCount, c.grid.h * c.grid.w / 4);
    // The resized bytes are compared before the patches, which tells a resampling difference from
    // one in normalizing or in patch order.
    EXPECT_EQ(prepared.resized.pixels, readArray<std::uint8_t>(goldenCase() / c.run / "resized.u8"));
    const auto golden = readArray<float>(goldenCase() / c.run / "pixel_values.f32");
    ASSERT_EQ(prepared.patches.size(), golden.size());
    EXPECT_EQ(prepared.patchWidth, 1536);
    EXPECT_TRUE(prepared.patches == golden);
  }
}

}  // namespace
}  // namespace tavimond::vlm
