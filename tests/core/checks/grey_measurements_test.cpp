#include "core/checks/photo_checks.hpp"
#include "core/photo/photo_file_error.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tavimond::PhotoChecks {
namespace {

Gray flat(std::int64_t width, std::int64_t height, float value) {
  return {width, height, std::vector<float>(static_cast<std::size_t>(width * height), value)};
}

// Fills tile (row, col) of a 12 × 12 grid with a checkerboard of mean 128 and the given amplitude,
// keeping the tile's one-pixel rim at the mean so that no Laplacian leaks into the neighbours.
void checkerTile(Gray& gray, std::int64_t tile, std::int64_t row, std::int64_t col, float amplitude) {
  for (std::int64_t y = row * tile + 1; y < (row + 1) * tile - 1; ++y) {
    for (std::int64_t x = col * tile + 1; x < (col + 1) * tile - 1; ++x) {
      gray.values[static_cast<std::size_t>(y * gray.width + x)] =
          128 + ((x + y) % 2 ? amplitude : -amplitude);
    }
  }
}

TEST(Sharpness, NothingToMeasureGivesZero) {
  EXPECT_EQ(sharpness(flat(16, 400, 0)), 0);
  EXPECT_EQ(sharpness(flat(400, 16, 0)), 0);
  EXPECT_EQ(sharpness(flat(240, 240, 90)), 0);
  // 17 × 17: single-pixel tiles, tile row and column 0 empty, no pixel has spread.
  Gray noisy = flat(17, 17, 0);
  for (std::size_t i = 0; i < noisy.values.size(); ++i) noisy.values[i] = static_cast<float>(i * 37 % 256);
  EXPECT_EQ(sharpness(noisy), 0);
}

TEST(Sharpness, TakesTheThreeQuarterQuantileOfTexturedTiles) {
  const std::int64_t tile = 20;
  Gray one = flat(12 * tile, 12 * tile, 128);
  checkerTile(one, tile, 2, 3, 10);
  const double base = sharpness(one);
  ASSERT_GT(base, 0);

  // Amplitudes 10, 50, 20, 40, 30: sorted variances are base × 1, 4, 9, 16, 25; index (5 − 1) × 0.75 = 3.
  Gray five = flat(12 * tile, 12 * tile, 128);
  const float amplitudes[] = {10, 50, 20, 40, 30};
  for (int k = 0; k < 5; ++k) checkerTile(five, tile, 1 + 2 * k, 2 + k, amplitudes[k]);
  EXPECT_EQ(sharpness(five), base * 16);

  // Four tiles: index 2 of base × 1, 4, 9, 16.
  Gray four = flat(12 * tile, 12 * tile, 128);
  for (int k = 0; k < 4; ++k) checkerTile(four, tile, 1 + 2 * k, 2 + k, amplitudes[k == 1 ? 4 : k]);
  EXPECT_EQ(sharpness(four), base * 9);
}

TEST(Sharpness, TextureThresholdIsInclusive) {
  // Pixels past the twelfth tile (here the last 4 columns and rows) belong to no tile.
  auto stripes = [](float low, float high) {
    Gray g = flat(12 * 10 + 4, 12 * 10 + 4, 128);
    for (std::int64_t y = 0; y < g.height; ++y) {
      for (std::int64_t x = 0; x < g.width; ++x)
        g.values[static_cast<std::size_t>(y * g.width + x)] = x % 2 ? high : low;
    }
    return g;
  };
  EXPECT_GT(sharpness(stripes(94, 106)), 0);  // standard deviation exactly 6
  EXPECT_EQ(sharpness(stripes(94.01f, 105.99f)), 0);
}

TEST(Sharpness, ThumbnailSizeFromPixelSize) {
  struct Case {
    std::int64_t width, height, size;
  };
  for (auto [w, h, size] : {Case{4000, 6000, 3000}, Case{2048, 1536, 1024}, Case{2049, 1000, 1024},
                            Case{2050, 1000, 1025}, Case{0, 0, 1024}}) {
    EXPECT_EQ(sharpnessThumbnailSize(w, h), size) << w << " x " << h;
  }
}

TEST(Clipping, CountsTheExtremes) {
  Gray g{6, 1, {0, 1, 2, 253, 254, 255}};
  Clipping c = clipping(g);
  EXPECT_DOUBLE_EQ(c.shadows, 2.0 / 6);
  EXPECT_DOUBLE_EQ(c.highlights, 2.0 / 6);
  c = clipping(flat(10, 10, 0));
  EXPECT_EQ(c.shadows, 1);
  EXPECT_EQ(c.highlights, 0);
  c = clipping(Gray{});
  EXPECT_EQ(c.shadows, 0);
  EXPECT_EQ(c.highlights, 0);
}

TEST(Grayscale, TakesTheLumaOfEachPixel) {
  const Gray g = grayscale(Bitmap{4, 1, {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255}});
  EXPECT_EQ(g.width, 4);
  EXPECT_EQ(g.height, 1);
  EXPECT_EQ(g.values, (std::vector<float>{255, 77, 149, 29}));
  for (const Bitmap& broken : {Bitmap{2, 2, std::vector<std::uint8_t>(11)}, Bitmap{0, 0, {}}}) {
    try {
      grayscale(broken);
      ADD_FAILURE() << "a bitmap without its pixels was taken";
    } catch (const PhotoFileError& e) {
      EXPECT_EQ(e, PhotoFileError::unreadable("image"));
    }
  }
}

// The byte copy is the same grey copy: same values, same measurements to the last bit.
TEST(Grayscale, ByteCopyMeasuresTheSame) {
  std::mt19937 random(3);
  for (auto [width, height] : {std::pair{300, 200}, std::pair{17, 40}, std::pair{1000, 37}}) {
    Bitmap picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 3))};
    // Smooth gradients with sparse detail and a few clipped pixels, so that only some tiles count.
    for (std::size_t i = 0; i < picture.rgb.size(); ++i) {
      const auto pixel = static_cast<int>(i / 3);
      const int smooth = (pixel % width) * 200 / width + 20;
      picture.rgb[i] = static_cast<std::uint8_t>(random() % 7 == 0 ? random() % 256 : smooth);
    }
    const Gray floats = grayscale(picture);
    const Gray8 bytes = grayscale8(picture);
    EXPECT_EQ(floats.values, std::vector<float>(bytes.values.begin(), bytes.values.end()));
    EXPECT_GT(sharpness(floats), 0);
    EXPECT_EQ(sharpness(floats), sharpness(bytes));
    EXPECT_EQ(clipping(floats).shadows, clipping(bytes).shadows);
    EXPECT_EQ(clipping(floats).highlights, clipping(bytes).highlights);
  }
}

TEST(CopySpace, PicksTheWidestRoom) {
  struct Case {
    std::vector<Rect> salient;
    std::optional<std::string> side;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      // Rooms left 0.40, right 0.40, bottom 0.20, top 0.10: the tie goes to the earlier side.
      {{{0.40, 0.20, 0.10, 0.30}, {0.45, 0.60, 0.15, 0.30}}, "left"},
      {{{0.0, 0.10, 0.66, 0.85}}, std::nullopt},  // at most 0.34 of room
      {{{0.05, 0.1, 0.5, 0.5}}, "right"},
      {{{0.1, 0.5, 0.6, 0.3}}, "bottom"},
      {{{0.3, 0.0, 0.4, 0.6}, {0.35, 0.2, 0.1, 0.1}}, "top"},
      {{{0.2, 0.0, 0.6, 0.65}}, "top"},  // exactly 0.35 counts
  };
  for (const auto& c : cases) EXPECT_EQ(copySpaceSide(c.salient), c.side);
}

}  // namespace
}  // namespace tavimond::PhotoChecks
