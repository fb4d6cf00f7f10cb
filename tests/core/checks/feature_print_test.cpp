/*
 * Checks that feature prints place edits of one photo close together and different photos far
 * apart, and that damaged prints are refused. Each image is turned into a print and archived to
 * bytes, and distance() compares two such byte blobs. The comparisons therefore also cover the
 * stored form, and a change to the print or its layout can move these results.
 */
#include "core/checks/feature_print.hpp"

#include "fixtures/sample_photos.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavimond::PhotoChecks {
namespace {

using testing::sampleBitmap;
using testing::toBitmap;
using testing::toMat;

std::vector<std::uint8_t> printOf(const Bitmap& image) {
  return detail::archive(detail::featurePrint(image));
}

// value() throws when either print cannot be read, so a broken print fails the test instead of
// passing as some distance.
float distanceOf(const Bitmap& a, const Bitmap& b) { return distance(printOf(a), printOf(b)).value(); }

// The calibration: edits of one photo stay under the threshold, different photos stay well above it.
TEST(FeaturePrint, EditsOfOnePhotoJoin) {
  testing::TempDir scratch;
  for (const char* name :
       {"astronaut.png", "coffee.png", "chelsea.png", "rocket.jpg", "motorcycle_left.png"}) {
    const Bitmap original = sampleBitmap(name);
    const cv::Mat m = toMat(original);
    cv::Mat edit;
    struct Edit {
      const char* what;
      Bitmap image;
    };
    std::vector<Edit> edits;
    cv::resize(m, edit, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    edits.push_back({"half size", toBitmap(edit)});
    edits.push_back({"JPEG quality 40", testing::recompressed(original, scratch / "edit.jpg", 40)});
    // The -1 keeps the pixel type and 1.15 scales each channel. In 8-bit data results above 255
    // are clamped, so bright areas lose detail as in a real edit.
    m.convertTo(edit, -1, 1.15, 0);
    edits.push_back({"15% brighter", toBitmap(edit)});
    m.convertTo(edit, -1, 0.85, 0);
    edits.push_back({"15% darker", toBitmap(edit)});
    // Multiplying before dividing keeps the integer result from becoming zero: 512 columns give
    // 15, leaving 482 after both sides are cut.
    const int cx = m.cols * 3 / 100, cy = m.rows * 3 / 100;
    edits.push_back(
        {"3% cropped off each side", toBitmap(m(cv::Rect(cx, cy, m.cols - 2 * cx, m.rows - 2 * cy)))});
    edits.push_back({"turned 1 degree", toBitmap(testing::rotated(m, 1))});
    edits.push_back({"turned -2 degrees", toBitmap(testing::rotated(m, -2))});
    for (const auto& e : edits)
      EXPECT_LT(distanceOf(original, e.image), similarBelow) << name << ", " << e.what;
  }
  EXPECT_LT(distanceOf(sampleBitmap("motorcycle_left.png"), sampleBitmap("motorcycle_right.png")),
            similarBelow)
      << "two views of the same motorcycle";
}

TEST(FeaturePrint, DifferentPhotosStayWellApart) {
  const char* names[] = {"astronaut.png", "camera.png", "coffee.png", "chelsea.png", "rocket.jpg",
                         "coins.png",     "horse.png",  "page.png",   "text.png",    "motorcycle_left.png"};
  std::vector<std::vector<std::uint8_t>> prints;
  for (const char* name : names) prints.push_back(printOf(sampleBitmap(name)));
  for (std::size_t a = 0; a < prints.size(); ++a) {
    // Starting at a + 1 compares each pair once and skips a print against itself; ten photos give
    // 45 pairs.
    for (std::size_t b = a + 1; b < prints.size(); ++b) {
      EXPECT_GT(distance(prints[a], prints[b]).value(), 1.0f) << names[a] << " and " << names[b];
    }
  }
}

TEST(FeaturePrint, OnlyThisVersionsBlobsRestore) {
  const auto blob = printOf(sampleBitmap("coffee.png"));
  ASSERT_TRUE(detail::restore(blob));
  EXPECT_EQ(distance(blob, blob), 0.0f);

  // Each copy spoils one thing in a good blob: byte 4 for the version, byte 0 for the kind.
  auto otherVersion = blob;
  otherVersion[4] = 2;
  auto otherKind = blob;
  otherKind[0] = 'X';
  auto notANumber = blob;
  const auto nan = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN());
  // Overwrites the first stored float, which starts at byte 6, with the lowest byte first. One NaN
  // is enough to make the blob unreadable.
  for (int k = 0; k < 4; ++k)
    notANumber[6 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(nan >> (8 * k));
  const std::vector<std::uint8_t> unreadable[] = {
      {}, std::vector<std::uint8_t>(blob.begin(), blob.end() - 1), otherVersion, otherKind, notANumber};
  for (const auto& bytes : unreadable) {
    EXPECT_FALSE(detail::restore(bytes));
    // Tried in both positions, since either unreadable argument must give an empty result and not
    // a number.
    EXPECT_FALSE(distance(bytes, blob));
    EXPECT_FALSE(distance(blob, bytes));
  }
}

}  // namespace
}  // namespace tavimond::PhotoChecks
