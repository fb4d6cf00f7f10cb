#include "core/checks/bitmap_mat.hpp"

#include <opencv2/imgproc.hpp>

#include <stdexcept>

namespace tavimond::PhotoChecks::detail {

cv::Mat rgbMat(const Bitmap& image) {
  const auto pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  if (image.width <= 0 || image.height <= 0 || image.channels < 1 || image.channels > 4 ||
      image.pixels.size() != pixels * static_cast<std::size_t>(image.channels)) {
    throw std::invalid_argument("bitmap: the pixels do not match its size");
  }
  const int rows = static_cast<int>(image.height);
  const int cols = static_cast<int>(image.width);
  // Read-only view over the caller's bytes; every path below writes into a new matrix.
  cv::Mat view(rows, cols, CV_8UC(image.channels), const_cast<std::uint8_t*>(image.pixels.data()));
  cv::Mat rgb;
  switch (image.channels) {
    case 1: cv::cvtColor(view, rgb, cv::COLOR_GRAY2RGB); break;
    case 3: rgb = view.clone(); break;
    default: {
      // Drawn over black, as the grey copy is.
      std::vector<cv::Mat> planes;
      cv::split(view, planes);
      cv::Mat alpha = planes.back();
      planes.pop_back();
      for (auto& plane : planes) cv::multiply(plane, alpha, plane, 1.0 / 255.0);
      if (planes.size() == 1) planes.assign(3, planes[0]);
      cv::merge(planes, rgb);
    }
  }
  return rgb;
}

cv::Mat greyMat(const Gray& gray) {
  cv::Mat values(static_cast<int>(gray.height), static_cast<int>(gray.width), CV_32F,
                 const_cast<float*>(gray.values.data()));
  cv::Mat grey;
  values.convertTo(grey, CV_8U);
  return grey;
}

}  // namespace tavimond::PhotoChecks::detail
