#include "core/checks/analysers.hpp"
#include "core/checks/bitmap_mat.hpp"
#include "core/checks/feature_print.hpp"
#include "core/checks/photo_checks.hpp"
#include "core/text/text.hpp"

#include <unicode/uchar.h>

namespace tavimond::PhotoChecks {
namespace {

constexpr float kMinimumTextHeight = 0.03f;
constexpr float kMinimumTextConfidence = 0.5f;
constexpr std::size_t kMinimumLetters = 3;
constexpr double kMinimumFaceHeight = 0.05;

bool isLetter(const std::string& character) {
  const std::u32string scalars = text::scalars(character);
  if (scalars.empty()) return false;
  const int category = text::generalCategory(scalars.front());
  return category >= U_UPPERCASE_LETTER && category <= U_OTHER_LETTER;
}

std::size_t letterCount(const std::string& line) {
  std::size_t letters = 0;
  for (const std::string& character : text::characters(line)) letters += isLetter(character) ? 1 : 0;
  return letters;
}

}  // namespace

namespace detail {

std::vector<std::string> keptTexts(const std::vector<TextLine>& lines) {
  std::vector<std::string> kept;
  for (const TextLine& line : lines) {
    if (line.confidence < kMinimumTextConfidence) continue;
    std::string trimmed = text::trimWhitespaceAndNewlines(line.text);
    if (letterCount(trimmed) >= kMinimumLetters) kept.push_back(std::move(trimmed));
  }
  return kept;
}

std::int64_t countedFaces(const std::vector<Rect>& faces) {
  std::int64_t count = 0;
  for (const Rect& face : faces) count += face.height >= kMinimumFaceHeight ? 1 : 0;
  return count;
}

}  // namespace detail

void vision(const Bitmap& image, CheckReport& report) {
  const Gray8 luma = grayscale8(image);
  const cv::Mat grey = detail::greyMat(luma);

  if (auto horizon = detail::detectHorizon(grey)) {
    report.horizonDegrees = horizon->radians * 180.0 / 3.141592653589793;
    report.horizonConfidence = horizon->confidence;
  }

  report.text = detail::keptTexts(detail::readText(grey, kMinimumTextHeight));
  report.faces = detail::countedFaces(detail::detectFaces(grey));

  const std::vector<Rect> salient = detail::salientObjects(grey);
  report.copySpace = copySpaceSide(salient);

  report.featurePrint = detail::archive(detail::featurePrint(image));
}

}  // namespace tavimond::PhotoChecks
