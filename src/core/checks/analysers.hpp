#pragma once

// Internal to the checks: the picture analysers behind PhotoChecks::vision. Each reports what it
// finds; vision() decides what counts. Rectangles are normalised with the origin at the lower left.

#include "core/checks/photo_checks.hpp"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tavimond::PhotoChecks::detail {

struct Horizon {
  double radians = 0;     // counter-clockwise: positive when the horizon rises to the right
  double confidence = 0;  // 0 to 1
};
// The dominant near-level straight edge across the picture, if any.
std::optional<Horizon> detectHorizon(const cv::Mat& grey);

struct TextLine {
  std::string text;
  float confidence = 0;  // 0 to 1
  Rect box;
};
// Lines of text no lower than `minimumHeight` (a fraction of the picture's height), in reading order.
std::vector<TextLine> readText(const cv::Mat& grey, float minimumHeight);

// The height of the smallest face that counts, as a share of the picture's height.
inline constexpr double kSmallestCountedFace = 0.05;

// Boxes of the frontal faces found, down to about the smallest that counts. `larger` is the same
// picture at a larger size, or empty: the smallest faces of a wide picture are looked for in it.
std::vector<Rect> detectFaces(const cv::Mat& grey, const cv::Mat& larger = {});

// Boxes of the regions that draw the eye.
std::vector<Rect> salientObjects(const cv::Mat& grey);

// What counts of the analysers' results: readings of confidence 0.5 or more that hold at least three
// letters once trimmed, short ones (five letters or fewer) of 0.8 or more that are capitals or hold a
// vowel; faces at least 0.05 of the picture high.
std::vector<std::string> keptTexts(const std::vector<TextLine>& lines);
std::int64_t countedFaces(const std::vector<Rect>& faces);

// A box in pixels (origin top left) as a normalised rectangle (origin bottom left).
Rect normalisedRect(const cv::Rect& box, const cv::Size& image);

}  // namespace tavimond::PhotoChecks::detail
