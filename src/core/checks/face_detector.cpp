#include "core/checks/analysers.hpp"

#include <dlib/image_processing/frontal_face_detector.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace tavimond::PhotoChecks::detail {
namespace {

// Above the detector's own line: round badges and patterns that pass it by a little are not faces.
constexpr double kScoreAbove = 0.3;
// The height of the box the detector reports around the smallest face it finds (its 80-pixel window
// at the finest level of its pyramid), in pixels of the picture it scans.
constexpr double kSmallestBox = 73;
// The small-face scans bring the smallest face that counts to 0.9 of that box: one level of the
// detector finds faces from about 0.9 to 1.3 of its box and reports its box, so that such a face is
// both found and counted.
constexpr double kSmallestFaceInBox = 0.9;
// The widest step between two small-face scans that leaves no size of face unscanned.
constexpr double kWidestScanStep = 1.44;
// Faces of a quarter of the box hold too few pixels to be found, however enlarged.
constexpr double kMaxEnlargement = 4;
// Enlarged more than this, a face of a panorama's check thumbnail (under 20 pixels) is too blurred to
// be found: its pixels are taken from the larger picture instead. A 2:1 picture needs 2.6.
constexpr double kSharpEnlargement = 3;

// One per thread: building a detector costs several times a detection. It holds the fixed model and
// scratch space only, nothing of earlier pictures.
struct Detectors {
  // Every level of its pyramid: faces from the smallest box up.
  dlib::frontal_face_detector allLevels = dlib::get_frontal_face_detector();
  // The finest level alone: faces of about the smallest box.
  dlib::frontal_face_detector finestLevel = [this] {
    dlib::frontal_face_detector::image_scanner_type scanner;
    scanner.copy_configuration(allLevels.get_scanner());
    scanner.set_max_pyramid_levels(1);
    std::vector<dlib::frontal_face_detector::feature_vector_type> weights;
    for (unsigned long i = 0; i < allLevels.num_detectors(); ++i) weights.push_back(allLevels.get_w(i));
    return dlib::frontal_face_detector(scanner, allLevels.get_overlap_tester(), weights);
  }();
};

Detectors& detectors() {
  thread_local Detectors perThread;
  return perThread;
}

std::vector<Rect> scan(const cv::Mat& grey, dlib::frontal_face_detector& detector) {
  dlib::array2d<unsigned char> image(grey.rows, grey.cols);
  for (int y = 0; y < grey.rows; ++y) std::copy_n(grey.ptr<unsigned char>(y), grey.cols, &image[y][0]);
  std::vector<Rect> found;
  for (const dlib::rectangle& box : detector(image, kScoreAbove)) {
    const cv::Rect pixels(static_cast<int>(box.left()), static_cast<int>(box.top()),
                          static_cast<int>(box.width()), static_cast<int>(box.height()));
    found.push_back(normalisedRect(pixels & cv::Rect(0, 0, grey.cols, grey.rows), grey.size()));
  }
  return found;
}

// Whether two boxes are one face: they share more than half of what they cover together.
bool sameFace(const Rect& a, const Rect& b) {
  const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  if (w <= 0 || h <= 0) return false;
  const double shared = w * h;
  return shared * 2 > a.width * a.height + b.width * b.height - shared;
}

}  // namespace

Rect normalisedRect(const cv::Rect& box, const cv::Size& image) {
  const double w = image.width, h = image.height;
  return {box.x / w, (h - (box.y + box.height)) / h, box.width / w, box.height / h};
}

std::vector<Rect> detectFaces(const cv::Mat& grey, const cv::Mat& larger) {
  CV_Assert(grey.type() == CV_8UC1 && (larger.empty() || larger.type() == CV_8UC1));
  std::vector<Rect> faces = scan(grey, detectors().allLevels);
  if (grey.empty()) return faces;

  // On a picture under about 1,300 pixels high (the check thumbnail) the smallest box is larger than
  // the smallest face that counts, and a group shot's faces go unseen. The picture is scanned again,
  // enlarged until such a face nearly fills the box, and at evenly spaced steps back towards its own
  // size, which the first scan covers; each scan looks at the finest level only. How far the scans
  // enlarge is set by the pixels of the smallest face in the picture they are made from: a wide
  // picture's small faces are taken from the larger picture when it has more of them.
  const double enlargement = kSmallestFaceInBox * kSmallestBox / (kSmallestCountedFace * grey.rows);
  if (enlargement <= 1) return faces;
  const bool fromLarger = enlargement > kSharpEnlargement && larger.rows > grey.rows;
  const double reach =
      std::min(enlargement, kMaxEnlargement * (fromLarger ? double(larger.rows) / grey.rows : 1.0));
  const int scans = static_cast<int>(std::ceil(std::log(reach) / std::log(kWidestScanStep)));
  const double step = std::pow(reach, 1.0 / scans);
  cv::Mat enlarged;
  for (int i = 0; i < scans; ++i) {
    const double scale = reach / std::pow(step, i);
    if (fromLarger) {
      // The size of the thumbnail enlarged, so that the boxes found are of the same picture.
      const cv::Size size(static_cast<int>(std::lround(grey.cols * scale)),
                          static_cast<int>(std::lround(grey.rows * scale)));
      cv::resize(larger, enlarged, size, 0, 0,
                 size.height * 2 < larger.rows ? cv::INTER_AREA : cv::INTER_LINEAR);
    } else {
      cv::resize(grey, enlarged, cv::Size(), scale, scale, cv::INTER_LINEAR);
    }
    for (const Rect& face : scan(enlarged, detectors().finestLevel)) {
      if (std::none_of(faces.begin(), faces.end(), [&](const Rect& known) { return sameFace(known, face); }))
        faces.push_back(face);
    }
  }
  return faces;
}

}  // namespace tavimond::PhotoChecks::detail
