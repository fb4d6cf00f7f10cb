#pragma once

// Internal to the checks: a bitmap as the OpenCV matrices the analysers work on.

#include "core/checks/photo_checks.hpp"

#include <opencv2/core.hpp>

namespace tavimond::PhotoChecks::detail {

// 8-bit, 3 channels in R, G, B order: a view of the bitmap's bytes, not a copy.
cv::Mat rgbMat(const Bitmap& image);
// 8-bit luma, the grey copy's values.
cv::Mat greyMat(const Gray& gray);

}  // namespace tavimond::PhotoChecks::detail
