/*
 * Puts picture files through the complete photo check and looks at the report or error that comes
 * back. The helpers turn an OpenCV matrix into a JPEG or PNG through dlib and build ICC profiles
 * with Little CMS, so a test can choose both the pixels and the embedded profile. Each test then
 * calls run() with a path, which exercises reading, measuring and error reporting together. Files
 * made here live in a temporary folder of the test that needs them.
 */
#include "core/checks/photo_checks.hpp"
#include "core/photo/photo_file_error.hpp"

#include "fixtures/sample_photos.hpp"
#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <opencv2/imgproc.hpp>

namespace tavimond::PhotoChecks {
namespace {

// Channels are copied in the order 0, 1, 2, so the matrix must already be 8-bit RGB. A matrix in
// OpenCV's usual BGR order would be saved with red and blue swapped.
dlib::array2d<dlib::rgb_pixel> toDlib(const cv::Mat& rgb) {
  dlib::array2d<dlib::rgb_pixel> image(rgb.rows, rgb.cols);
  for (int y = 0; y < rgb.rows; ++y) {
    for (int x = 0; x < rgb.cols; ++x) {
      const auto& p = rgb.at<cv::Vec3b>(y, x);
      image[y][x] = dlib::rgb_pixel(p[0], p[1], p[2]);
    }
  }
  return image;
}

// Saves an RGB picture as a JPEG or PNG file.
void saveJpeg(const cv::Mat& rgb, const std::filesystem::path& path) {
  dlib::save_jpeg(toDlib(rgb), path.string(), 95);
}
void savePng(const cv::Mat& rgb, const std::filesystem::path& path) {
  dlib::save_png(toDlib(rgb), path.string());
}

// An RGB matrix profile with the given primaries and description.
void writeProfile(const std::filesystem::path& path, const char* description, cmsCIExyYTRIPLE primaries) {
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  // The three channels share one curve, so it is freed once below and not three times.
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
  cmsMLU* text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(text, "en", "US", description);
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
  ASSERT_TRUE(cmsSaveProfileToFile(profile, path.c_str()));
  cmsMLUfree(text);
  cmsFreeToneCurve(gamma);
  cmsCloseProfile(profile);
}

TEST(PhotoChecksRun, SharpAndBlurredPhotos) {
  testing::TempDir dir;
  const cv::Mat photo = testing::toMat(testing::sampleBitmap("astronaut.png"));
  cv::Mat blurred;
  // With a kernel size of (0, 0) OpenCV derives the size from the sigma, here 3.0.
  cv::GaussianBlur(photo, blurred, cv::Size(0, 0), 3.0);
  saveJpeg(photo, dir / "sharp.jpg");
  saveJpeg(blurred, dir / "blurred.jpg");

  const CheckReport sharp = run(dir / "sharp.jpg");
  const CheckReport soft = run(dir / "blurred.jpg");
  EXPECT_GE(sharp.sharpness, CheckReport::softBelow);
  EXPECT_LT(soft.sharpness, CheckReport::softBelow);
  // The whole report is filled in.
  EXPECT_EQ(sharp.faces, 1);
  EXPECT_TRUE(sharp.featurePrint);
  EXPECT_FALSE(sharp.colorProfile);
}

// Grass, stained tissue and a motorcycle's chrome once gave short nonsense readings ("| Age", "Whe",
// "ee OY") at confidences of 0.55 to 0.65.
TEST(PhotoChecksRun, PhotosWithoutTextReadNone) {
  for (const char* name : {"grass.png", "ihc.png", "motorcycle_left.png", "coffee.png"}) {
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // words that were read.
    EXPECT_EQ(run(testing::samplePhoto(name)).text, std::vector<std::string>{}) << name;
  }
}

TEST(PhotoChecksRun, NamesTheEmbeddedProfile) {
  testing::TempDir dir;
  const cmsCIExyYTRIPLE displayP3 = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
  const cmsCIExyYTRIPLE adobeRgb = {{0.640, 0.330, 1}, {0.210, 0.710, 1}, {0.150, 0.060, 1}};
  writeProfile(dir / "p3.icc", "Display P3", displayP3);
  writeProfile(dir / "adobe.icc", "Adobe RGB (1998)", adobeRgb);
  testing::makePicture(dir / "srgb.jpg", 64, 48, "[profile=srgb]");
  testing::makePicture(dir / "p3.jpg", 64, 48, "[profile=" + (dir / "p3.icc").string() + "]");
  testing::makePicture(dir / "adobe.jpg", 64, 48, "[profile=" + (dir / "adobe.icc").string() + "]");
  testing::makePicture(dir / "none.jpg", 64, 48);

  const std::optional<std::string> srgb = run(dir / "srgb.jpg").colorProfile;
  ASSERT_TRUE(srgb);
  // Only part of the name is matched here, while the two profiles written above must give back
  // their description exactly.
  EXPECT_NE(srgb->find("sRGB"), std::string::npos) << *srgb;
  EXPECT_EQ(run(dir / "p3.jpg").colorProfile, "Display P3");
  EXPECT_EQ(run(dir / "adobe.jpg").colorProfile, "Adobe RGB (1998)");
  EXPECT_EQ(run(dir / "none.jpg").colorProfile, std::nullopt);
}

// A strip of any proportion is checked like any other picture: no measurement asks for more rows or
// columns than the picture keeps at the check size.
TEST(PhotoChecksRun, VeryWideAndTallPictures) {
  testing::TempDir dir;
  // Both directions are covered, each strip one or two pixels thick.
  const std::pair<int, int> sizes[] = {{60000, 1}, {3000, 2}, {1400, 2}, {700, 1}, {1, 60000}, {2, 3000}};
  for (const auto& [width, height] : sizes) {
    cv::Mat strip(height, width, CV_8UC3, cv::Scalar(40, 90, 200));
    // The left half, rounded up, is painted over through a view of the same pixels. 700 columns
    // give 350, and a strip one pixel wide is recoloured whole because (1 + 1) / 2 = 1.
    strip.colRange(0, (width + 1) / 2) = cv::Scalar(220, 60, 30);
    const std::string name = std::to_string(width) + "x" + std::to_string(height);
    saveJpeg(strip, dir / (name + ".jpg"));
    savePng(strip, dir / (name + ".png"));
    for (const char* suffix : {".jpg", ".png"}) {
      try {
        const CheckReport report = run(dir / (name + suffix));
        EXPECT_EQ(report.faces, 0) << name << suffix;
        // Two rows or columns cannot fill a grid of twelve tiles, so there is nothing to measure.
        EXPECT_EQ(report.sharpness, 0) << name << suffix;
        EXPECT_TRUE(report.featurePrint) << name << suffix;
      } catch (const std::exception& e) {
        // Catching here names the strip that failed and lets the remaining sizes run.
        ADD_FAILURE() << name << suffix << ": " << e.what();
      }
    }
  }
}

TEST(PhotoChecksRun, WhatIsNotAPhotoIsUnreadable) {
  testing::TempDir dir;
  testing::writeText(dir / "notes.jpg", "just some text\n");
  // One file has a picture's extension but holds text, the other is never created. Both must end
  // in the same error, which carries the bare file name and not the path.
  for (const char* name : {"notes.jpg", "missing.jpg"}) {
    try {
      run(dir / name);
      ADD_FAILURE() << name << " was measured";
    } catch (const PhotoFileError& e) {
      EXPECT_EQ(e, PhotoFileError::unreadable(name));
    }
  }
}

}  // namespace
}  // namespace tavimond::PhotoChecks
