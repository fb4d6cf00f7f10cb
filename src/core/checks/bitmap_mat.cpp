#include "core/checks/bitmap_mat.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tavimond::PhotoChecks::detail {

cv::Mat rgbMat(const Bitmap& image) {
  const auto pixels = static_cast<std::size_t>(std::max(image.width, 0)) *
                      static_cast<std::size_t>(std::max(image.height, 0));
  if (pixels == 0 || image.rgb.size() != pixels * 3)
    throw std::invalid_argument("bitmap: the pixels do not match its size");
  // A read-only view: callers only read from it or write into new matrices.
  return cv::Mat(image.height, image.width, CV_8UC3, const_cast<std::uint8_t*>(image.rgb.data()));
}

cv::Mat greyMat(const Gray8& gray) {
  return cv::Mat(static_cast<int>(gray.height), static_cast<int>(gray.width), CV_8UC1,
                 const_cast<std::uint8_t*>(gray.values.data()));
}

Bitmap shrunk(const Bitmap& image, int maxPixelSize) {
  const cv::Mat rgb = rgbMat(image);
  const int longSide = std::max(image.width, image.height);
  if (longSide <= maxPixelSize) return image;
  const double scale = double(maxPixelSize) / longSide;
  const auto side = [&](int pixels) { return std::max(1, int(std::lround(pixels * scale))); };
  Bitmap out{side(image.width), side(image.height), {}};
  out.rgb.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
  cv::Mat target(out.height, out.width, CV_8UC3, out.rgb.data());
  // Whole-number area steps have a fast path; only the last, smaller step averages unevenly. A
  // picture thinner than one such step (a strip of a few rows) takes the one uneven step alone.
  const int whole = static_cast<int>(1 / scale);
  if (whole >= 2 && std::min(image.width, image.height) >= whole) {
    cv::Mat halfway;
    cv::resize(rgb, halfway, cv::Size(), 1.0 / whole, 1.0 / whole, cv::INTER_AREA);
    cv::resize(halfway, target, target.size(), 0, 0, cv::INTER_AREA);
  } else {
    cv::resize(rgb, target, target.size(), 0, 0, cv::INTER_AREA);
  }
  return out;
}

}  // namespace tavimond::PhotoChecks::detail
