// Visible text: candidate regions are found first (dense, wide blobs of strong edges), and only those
// are read; the reader left to a whole photo makes words out of foliage and stone.

#include "core/checks/analysers.hpp"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <opencv2/imgproc.hpp>

#include <omp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace tavimond::PhotoChecks::detail {
namespace {

constexpr int kMaxRegions = 12;        // bounds the reading time on busy pictures
constexpr double kReadingHeight = 40;  // region height, in pixels, handed to the reader
constexpr double kMinFill = 0.3;       // share of edge pixels in a text region
constexpr double kMinEdge = 24;        // grey levels: Otsu's line on a flat picture splits its noise

// Words of one line that the closing left apart: boxes of like height, side by side on one line,
// less than about a letter apart.
bool sameLine(const cv::Rect& a, const cv::Rect& b) {
  const int overlap = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  const int low = std::min(a.height, b.height), high = std::max(a.height, b.height);
  const int gap = std::max(a.x, b.x) - std::min(a.x + a.width, b.x + b.width);
  return overlap * 2 >= low && high * 2 <= low * 3 && gap <= high * 6 / 5;
}

std::vector<cv::Rect> mergedLines(std::vector<cv::Rect> boxes) {
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < boxes.size() && !merged; ++i) {
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        if (!sameLine(boxes[i], boxes[j])) continue;
        boxes[i] |= boxes[j];
        boxes.erase(boxes.begin() + std::ptrdiff_t(j));
        merged = true;
        break;
      }
    }
  }
  return boxes;
}

std::vector<cv::Rect> candidateRegions(const cv::Mat& grey, float minimumHeight) {
  cv::Mat gradient, edges;
  cv::morphologyEx(grey, gradient, cv::MORPH_GRADIENT, cv::getStructuringElement(cv::MORPH_ELLIPSE, {3, 3}));
  if (cv::threshold(gradient, edges, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU) < kMinEdge) {
    cv::threshold(gradient, edges, kMinEdge, 255, cv::THRESH_BINARY);
  }
  // Join the letters of a word and the words of a line.
  const int joinWidth = std::max(3, grey.cols / 60);
  cv::Mat joined;
  cv::morphologyEx(edges, joined, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, {joinWidth, 1}));

  // Outer boundaries of every blob, also of those inside another blob's hole (a sign on a frame).
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  cv::findContours(joined, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
  const double lowest = minimumHeight * grey.rows * 0.7;
  std::vector<cv::Rect> regions;
  for (std::size_t i = 0; i < contours.size(); ++i) {
    if (hierarchy[i][3] >= 0) continue;  // a hole
    const cv::Rect box = cv::boundingRect(contours[i]);
    if (box.height < lowest || box.height > grey.rows / 2) continue;
    const double fill = cv::countNonZero(joined(box)) / double(box.area());
    if (fill < kMinFill) continue;
    regions.push_back(box);
  }
  regions = mergedLines(std::move(regions));
  std::erase_if(regions, [](const cv::Rect& box) { return box.width < box.height; });
  // The largest regions are the likeliest to be read at all.
  std::sort(regions.begin(), regions.end(),
            [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
  if (regions.size() > std::size_t(kMaxRegions)) regions.resize(kMaxRegions);
  return regions;
}

struct TesseractDeleter {
  void operator()(tesseract::TessBaseAPI* api) const {
    api->End();
    delete api;
  }
};

// Loading the English model costs more than reading a few lines, so each thread keeps one reader. It
// is cleared after every region: nothing read before shapes the next reading.
tesseract::TessBaseAPI& reader() {
  thread_local std::unique_ptr<tesseract::TessBaseAPI, TesseractDeleter> api = [] {
    std::unique_ptr<tesseract::TessBaseAPI, TesseractDeleter> made(new tesseract::TessBaseAPI);
    if (made->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
      throw std::runtime_error("The English text model could not be loaded.");
    }
    made->SetVariable("debug_file", "/dev/null");
    // The reader splits each step of its network over a team of threads: on a busy or single core
    // the hand-overs (and the load checks of dynamic teams) cost more than the work. Its loops run
    // on the calling thread instead; the reader is the process's only user of OpenMP.
    omp_set_max_active_levels(0);
    return made;
  }();
  return *api;
}

}  // namespace

std::vector<TextLine> readText(const cv::Mat& grey, float minimumHeight) {
  CV_Assert(grey.type() == CV_8UC1);
  std::vector<TextLine> lines;
  for (const cv::Rect& region : candidateRegions(grey, minimumHeight)) {
    const int pad = std::max(4, region.height / 4);
    const cv::Rect padded =
        cv::Rect(region.x - pad, region.y - pad, region.width + 2 * pad, region.height + 2 * pad) &
        cv::Rect(0, 0, grey.cols, grey.rows);
    const double scale = std::clamp(kReadingHeight / region.height, 0.5, 3.0);
    cv::Mat crop;
    cv::resize(grey(padded), crop, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);

    tesseract::TessBaseAPI& api = reader();
    api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    api.SetImage(crop.data, crop.cols, crop.rows, 1, static_cast<int>(crop.step));
    api.SetSourceResolution(300);
    const int recognised = api.Recognize(nullptr);
    if (recognised == 0) {
      std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
      if (it) {
        do {
          std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
          if (!utf8) continue;
          int left = 0, top = 0, right = 0, bottom = 0;
          if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
          const cv::Rect inCrop(left, top, right - left, bottom - top);
          const cv::Rect inImage(padded.x + int(inCrop.x / scale), padded.y + int(inCrop.y / scale),
                                 int(inCrop.width / scale), int(inCrop.height / scale));
          if (inImage.height < minimumHeight * grey.rows) continue;
          lines.push_back({utf8.get(), it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f,
                           normalisedRect(inImage, grey.size())});
        } while (it->Next(tesseract::RIL_TEXTLINE));
      }
    }
    api.Clear();
  }
  // Reading order: top to bottom, then left to right.
  std::stable_sort(lines.begin(), lines.end(), [](const TextLine& a, const TextLine& b) {
    const double topA = a.box.y + a.box.height, topB = b.box.y + b.box.height;
    if (std::abs(topA - topB) > std::min(a.box.height, b.box.height) / 2) return topA > topB;
    return a.box.x < b.box.x;
  });
  return lines;
}

}  // namespace tavimond::PhotoChecks::detail
