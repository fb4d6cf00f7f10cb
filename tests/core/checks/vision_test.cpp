#include "core/checks/analysers.hpp"
#include "core/checks/bitmap_mat.hpp"
#include "core/checks/photo_checks.hpp"

#include "fixtures/sample_photos.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

namespace tavimond::PhotoChecks {
namespace {

using testing::sampleBitmap;
using testing::toBitmap;
using testing::toMat;

CheckReport visionOf(const Bitmap& image) {
  CheckReport report;
  vision(image, report);
  return report;
}

// A photo brought to the check thumbnail's size, 1024 pixels on the longer side.
cv::Mat thumbnail(const std::string& name) {
  const cv::Mat m = toMat(sampleBitmap(name));
  const double scale = 1024.0 / std::max(m.cols, m.rows);
  cv::Mat out;
  cv::resize(m, out, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
  return out;
}

// Sky from deep blue at the top to pale at `horizonY`, dark textured ground below a line through
// (0, left) and (width, right).
cv::Mat landscape(int width, int height, double left, double right) {
  cv::Mat m(height, width, CV_8UC3);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-18, 18);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double line = left + (right - left) * x / width;
      auto& p = m.at<cv::Vec3b>(y, x);
      if (y < line) {
        const double t = y / line;
        p = cv::Vec3b(cv::saturate_cast<uchar>(70 + 110 * t), cv::saturate_cast<uchar>(120 + 90 * t), 230);
      } else {
        const int n = noise(random);
        p = cv::Vec3b(cv::saturate_cast<uchar>(60 + n), cv::saturate_cast<uchar>(90 + n),
                      cv::saturate_cast<uchar>(40 + n));
      }
    }
  }
  return m;
}

TEST(Vision, ReadsRenderedTextOnAPhoto) {
  cv::Mat photo = thumbnail("coffee.png");
  const int font = cv::FONT_HERSHEY_DUPLEX;
  cv::rectangle(photo, cv::Rect(60, 40, 560, 120), cv::Scalar(250, 250, 250), cv::FILLED);
  cv::putText(photo, "FOR SALE", cv::Point(80, 130), font, 3.0, cv::Scalar(20, 20, 20), 6, cv::LINE_AA);
  cv::rectangle(photo, cv::Rect(700, 520, 220, 120), cv::Scalar(250, 250, 250), cv::FILLED);
  cv::putText(photo, "OK", cv::Point(730, 610), font, 3.0, cv::Scalar(20, 20, 20), 6, cv::LINE_AA);
  // A short sign, light on dark, in smaller letters.
  cv::rectangle(photo, cv::Rect(80, 480, 200, 80), cv::Scalar(30, 110, 40), cv::FILLED);
  cv::putText(photo, "EXIT", cv::Point(100, 540), font, 1.6, cv::Scalar(245, 245, 245), 4, cv::LINE_AA);
  const std::vector<std::string> read = visionOf(toBitmap(photo)).text;
  EXPECT_NE(std::find(read.begin(), read.end(), "FOR SALE"), read.end());
  EXPECT_NE(std::find(read.begin(), read.end(), "EXIT"), read.end());
  EXPECT_EQ(std::find(read.begin(), read.end(), "OK"), read.end());
  EXPECT_EQ(visionOf(toBitmap(thumbnail("motorcycle_left.png"))).text, std::vector<std::string>{});
}

TEST(Vision, CountsFaces) {
  EXPECT_EQ(visionOf(toBitmap(thumbnail("astronaut.png"))).faces, 1);
  EXPECT_EQ(visionOf(toBitmap(thumbnail("motorcycle_left.png"))).faces, 0);
  EXPECT_EQ(visionOf(toBitmap(landscape(1024, 683, 400, 400))).faces, 0);
}

// The astronaut's face with room around it, scaled. The detector's box around the face in the
// 512-pixel sample is about 92 pixels high (the mean of the boxes found at scales from 0.8 to 1.2).
cv::Mat astronautFace(double scale) {
  const cv::Mat astronaut = toMat(sampleBitmap("astronaut.png"));
  const cv::Rect head(120, 20, 240, 240);  // the face with room around it
  cv::Mat face;
  cv::resize(astronaut(head), face, cv::Size(), scale, scale, cv::INTER_AREA);
  return face;
}

// A group shot of the check thumbnail's size: the astronaut's face three times, scaled so that the
// detector's box around it is `share` of the picture's height.
cv::Mat groupShot(double share) {
  const cv::Mat face = astronautFace(share * 683 / 92.0);
  cv::Mat shot = landscape(1024, 683, 450, 450);
  for (int centre : {200, 500, 800})
    face.copyTo(shot(cv::Rect(centre - face.cols / 2, 300, face.cols, face.rows)));
  return shot;
}

// The smallest faces that count, a twentieth of the height, are found on the check thumbnail too.
TEST(Vision, CountsTheSmallFacesOfAGroupShot) {
  for (double share : {0.05, 0.06, 0.08}) EXPECT_EQ(visionOf(toBitmap(groupShot(share))).faces, 3) << share;
}

// A wide group shot as a run sees it: the picture decoded at half the photo's size (`width` x
// `height`), with `count` faces side by side whose box is `share` of its height, and the check
// thumbnail shrunk from it.
CheckReport wideGroupShotChecks(int width, int height, double share, int count) {
  cv::Mat shot = landscape(width, height, height * 0.66, height * 0.66);
  if (count > 0) {
    const cv::Mat face = astronautFace(share * height / 92.0);
    for (int i = 0; i < count; ++i) {
      const int centre = width * (2 * i + 1) / (2 * count);
      face.copyTo(shot(cv::Rect(centre - face.cols / 2, height * 300 / 683, face.cols, face.rows)));
    }
  }
  const Bitmap larger = toBitmap(shot);
  CheckReport report;
  vision(detail::shrunk(larger, 1024), grayscale8(larger), report);
  return report;
}

// In the check thumbnail of a 3:1 panorama a face of 0.05 to 0.06 of the height is 17 to 20 pixels
// high: enlarged, it is often too blurred to be found. The small-face scans take such faces from the
// larger picture. 2:1 panoramas were counted right and stay so.
TEST(Vision, CountsTheSmallFacesOfAPanorama) {
  struct Shape {
    int width;
    int height;
    std::vector<double> shares;
  };
  // Before, the 3:1 panorama's faces of 0.05 were all missed; 2:1 faces of 0.05 lie on the edge of
  // what counts, and 5 of 6 are counted, as before.
  const Shape shapes[] = {{3000, 1000, {0.05, 0.06, 0.08, 0.12}}, {2000, 1000, {0.06, 0.08, 0.12}}};
  for (const Shape& shape : shapes) {
    for (double share : shape.shares) {
      EXPECT_EQ(wideGroupShotChecks(shape.width, shape.height, share, 6).faces, 6)
          << shape.width << " x " << shape.height << ", " << share;
    }
    EXPECT_EQ(wideGroupShotChecks(shape.width, shape.height, 0, 0).faces, 0)
        << shape.width << " x " << shape.height;
  }
}

TEST(Vision, CopySpaceBesideAnObjectOnPlainSky) {
  cv::Mat sky = landscape(1024, 683, 683, 683);  // all sky
  // A dark tree in the right third.
  cv::rectangle(sky, cv::Rect(800, 380, 24, 240), cv::Scalar(60, 40, 20), cv::FILLED);
  cv::ellipse(sky, cv::Point(812, 330), cv::Size(90, 110), 0, 0, 360, cv::Scalar(30, 90, 30), cv::FILLED);
  const CheckReport report = visionOf(toBitmap(sky));
  EXPECT_EQ(report.copySpace, "left");
}

TEST(Vision, MeasuresATiltedHorizon) {
  const int width = 1024, height = 683;
  for (double degrees : {5.0, -5.0, 0.0}) {
    const double rise = std::tan(degrees * CV_PI / 180.0) * width;
    // Rising to the right means the line's picture row falls from left to right.
    const CheckReport report = visionOf(toBitmap(landscape(width, height, 400 + rise / 2, 400 - rise / 2)));
    ASSERT_TRUE(report.horizonDegrees) << degrees;
    EXPECT_NEAR(*report.horizonDegrees, degrees, 1.0);
    EXPECT_GT(report.horizonConfidence.value(), 0.5);
    EXPECT_LE(report.horizonConfidence.value(), 1.0);
  }
  // A flat grey picture has no horizon.
  const CheckReport flat = visionOf(Bitmap{64, 48, std::vector<std::uint8_t>(64 * 48 * 3, 128)});
  EXPECT_FALSE(flat.horizonDegrees);
  EXPECT_FALSE(flat.horizonConfidence);
  EXPECT_TRUE(flat.featurePrint);
}

TEST(Vision, KeepsOnlyConfidentReadingsWithThreeLetters) {
  const std::vector<detail::TextLine> lines = {
      {"OK", 0.99f, {}},
      {" \t12 Oak St\n ", 0.9f, {}},
      {"CLEARANCE", 0.49f, {}},
      {"CLEARANCE", 0.5f, {}},
      {"123-45", 0.95f, {}},
      {"Caf\xC3\xA9", 0.8f, {}},  // é is one letter, and a vowel
      // Short readings (five letters or fewer) need 0.8, and a vowel unless in capitals.
      {"SALE", 0.79f, {}},
      {"SALE", 0.8f, {}},
      {"| Age", 0.65f, {}},
      {"wht", 0.9f, {}},
      {"NYC", 0.9f, {}},
  };
  EXPECT_EQ(detail::keptTexts(lines),
            (std::vector<std::string>{"12 Oak St", "CLEARANCE", "Caf\xC3\xA9", "SALE", "NYC"}));
  EXPECT_EQ(detail::countedFaces({{0, 0, 0.1, 0.049}, {0.5, 0.5, 0.1, 0.05}, {0.2, 0.2, 0.3, 0.3}}), 2);
}

}  // namespace
}  // namespace tavimond::PhotoChecks
