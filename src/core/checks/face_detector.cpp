#include "core/checks/analysers.hpp"

#include <dlib/image_processing/frontal_face_detector.h>

namespace tavimond::PhotoChecks::detail {
namespace {

// Above the detector's own line: round badges and patterns that pass it by a little are not faces.
constexpr double kScoreAbove = 0.3;

}  // namespace

Rect normalisedRect(const cv::Rect& box, const cv::Size& image) {
  const double w = image.width, h = image.height;
  return {box.x / w, (h - (box.y + box.height)) / h, box.width / w, box.height / h};
}

std::vector<Rect> detectFaces(const cv::Mat& grey) {
  CV_Assert(grey.type() == CV_8UC1);
  dlib::array2d<unsigned char> image(grey.rows, grey.cols);
  for (int y = 0; y < grey.rows; ++y) std::copy_n(grey.ptr<unsigned char>(y), grey.cols, &image[y][0]);
  // Building the detector costs several times a detection, so each thread keeps one; it holds the
  // fixed model and scratch space only, nothing of earlier pictures. It finds faces from about 80
  // pixels up, on the picture as given.
  thread_local dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
  std::vector<Rect> faces;
  for (const dlib::rectangle& box : detector(image, kScoreAbove)) {
    const cv::Rect pixels(static_cast<int>(box.left()), static_cast<int>(box.top()),
                          static_cast<int>(box.width()), static_cast<int>(box.height()));
    faces.push_back(normalisedRect(pixels & cv::Rect(0, 0, grey.cols, grey.rows), grey.size()));
  }
  return faces;
}

}  // namespace tavimond::PhotoChecks::detail
