#pragma once

// Internal to the checks: a bitmap as the OpenCV matrices the analysers work on.

#include "core/checks/photo_checks.hpp"

#include <opencv2/core.hpp>

namespace tavimond::PhotoChecks::detail {

// 8-bit, 3 channels in R, G, B order: a view of the bitmap's bytes, not a copy.
cv::Mat rgbMat(const Bitmap& image);
// 8-bit luma: a view of the grey copy's bytes, not a copy.
cv::Mat greyMat(const Gray8& gray);

// The picture with its longer side brought down to `maxPixelSize` by area averaging; as it is when
// it is no larger.
Bitmap shrunk(const Bitmap& image, int maxPixelSize);

}  // namespace tavimond::PhotoChecks::detail
