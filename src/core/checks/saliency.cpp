// Where the eye goes: the spectral residual of the picture's log spectrum (what is left after the
// spectrum's smooth trend is taken away) marks the parts that stand out from their surroundings.

#include "core/checks/analysers.hpp"

#include <opencv2/imgproc.hpp>

namespace tavimond::PhotoChecks::detail {
namespace {

constexpr int kMapSize = 64;
constexpr double kThresholdOverMean = 3.0;  // a salient pixel is this many times the map's mean
constexpr double kMinArea = 0.005;          // smaller specks are left out, as a share of the map

cv::Mat saliencyMap(const cv::Mat& grey) {
  cv::Mat small;
  cv::resize(grey, small, cv::Size(kMapSize, kMapSize), 0, 0, cv::INTER_AREA);
  small.convertTo(small, CV_32F, 1.0 / 255.0);
  cv::Mat planes[] = {small, cv::Mat::zeros(small.size(), CV_32F)};
  cv::Mat spectrum;
  cv::merge(planes, 2, spectrum);
  cv::dft(spectrum, spectrum);
  cv::split(spectrum, planes);
  cv::Mat magnitude, phase;
  cv::cartToPolar(planes[0], planes[1], magnitude, phase);
  cv::Mat logMagnitude, trend;
  cv::log(magnitude + 1e-6f, logMagnitude);
  cv::blur(logMagnitude, trend, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  cv::Mat residual;
  cv::exp(logMagnitude - trend, residual);
  cv::polarToCart(residual, phase, planes[0], planes[1]);
  cv::merge(planes, 2, spectrum);
  cv::dft(spectrum, spectrum, cv::DFT_INVERSE | cv::DFT_SCALE);
  cv::split(spectrum, planes);
  cv::Mat map;
  cv::magnitude(planes[0], planes[1], map);
  cv::multiply(map, map, map);
  cv::GaussianBlur(map, map, cv::Size(9, 9), 2.5);
  return map;
}

}  // namespace

std::vector<Rect> salientObjects(const cv::Mat& grey) {
  CV_Assert(grey.type() == CV_8UC1);
  const cv::Mat map = saliencyMap(grey);
  const double mean = cv::mean(map)[0];
  if (!(mean > 0)) return {};
  cv::Mat mask = map > kThresholdOverMean * mean;
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8);
  std::vector<Rect> objects;
  for (int i = 1; i < count; ++i) {
    if (stats.at<int>(i, cv::CC_STAT_AREA) < kMinArea * kMapSize * kMapSize) continue;
    const cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                       stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    objects.push_back(normalisedRect(box, map.size()));
  }
  return objects;
}

}  // namespace tavimond::PhotoChecks::detail
