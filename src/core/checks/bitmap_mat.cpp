#include "core/checks/bitmap_mat.hpp"

#include <algorithm>
#include <stdexcept>

namespace tavimond::PhotoChecks::detail {

cv::Mat rgbMat(const Bitmap& image) {
  const auto pixels = static_cast<std::size_t>(std::max(image.width, 0)) * static_cast<std::size_t>(std::max(image.height, 0));
  if (pixels == 0 || image.rgb.size() != pixels * 3) throw std::invalid_argument("bitmap: the pixels do not match its size");
  // A read-only view: callers only read from it or write into new matrices.
  return cv::Mat(image.height, image.width, CV_8UC3, const_cast<std::uint8_t*>(image.rgb.data()));
}

cv::Mat greyMat(const Gray& gray) {
  cv::Mat values(static_cast<int>(gray.height), static_cast<int>(gray.width), CV_32F,
                 const_cast<float*>(gray.values.data()));
  cv::Mat grey;
  values.convertTo(grey, CV_8U);
  return grey;
}

}  // namespace tavimond::PhotoChecks::detail
