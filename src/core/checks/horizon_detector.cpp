#include "core/checks/analysers.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace tavimond::PhotoChecks::detail {
namespace {

constexpr int kWorkingWidth = 512;
constexpr double kMaxTilt = 30.0 * CV_PI / 180.0;  // steeper lines are not a horizon
constexpr double kAngleStep = 0.25 * CV_PI / 180.0;
constexpr double kMinSpan = 0.35;  // share of the width the line's edge points must cover

}  // namespace

std::optional<Horizon> detectHorizon(const cv::Mat& grey) {
  CV_Assert(grey.type() == CV_8UC1);
  const double scale = std::min(1.0, double(kWorkingWidth) / grey.cols);
  // A strip that would not keep one row at the working width holds no horizon.
  if (grey.rows * scale < 1) return std::nullopt;
  cv::Mat small, edges;
  cv::resize(grey, small, cv::Size(), scale, scale, cv::INTER_AREA);
  cv::GaussianBlur(small, small, cv::Size(5, 5), 1.5);
  cv::Canny(small, edges, 40, 120);

  // Normal angles near 90° are lines near level. Lines come back strongest first.
  std::vector<cv::Vec3f> lines;
  const int votes = std::max(8, int(kMinSpan * small.cols));
  cv::HoughLines(edges, lines, 1, kAngleStep, votes, 0, 0, CV_PI / 2 - kMaxTilt, CV_PI / 2 + kMaxTilt);
  if (lines.empty()) return std::nullopt;
  const float theta = lines[0][1];
  const float support = lines[0][2];
  // In the picture y grows downwards: a normal turned past 90° is a line falling to the right.
  Horizon horizon;
  horizon.radians = CV_PI / 2 - double(theta);
  // How much of a level line across the whole width the edge points cover.
  horizon.confidence = std::min(1.0, double(support) * std::cos(horizon.radians) / small.cols);
  return horizon;
}

}  // namespace tavimond::PhotoChecks::detail
