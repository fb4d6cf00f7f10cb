#include "core/checks/analysers.hpp"
#include "core/checks/bitmap_mat.hpp"
#include "core/checks/feature_print.hpp"
#include "core/checks/photo_checks.hpp"
#include "core/text/text.hpp"

#include <unicode/uchar.h>

#include <string_view>

namespace tavimond::PhotoChecks {
namespace {

constexpr float kMinimumTextHeight = 0.03f;
constexpr float kMinimumTextConfidence = 0.5f;
constexpr std::size_t kMinimumLetters = 3;
// The reader spells leaves, bark and stone as short words ("Age", "wht") at confidences up to about
// 0.75, while a legible short sign reads at 0.9 and more: short readings must be surer.
constexpr std::size_t kShortReadingLetters = 5;
constexpr float kShortReadingConfidence = 0.8f;

struct Letters {
  std::size_t count = 0;
  bool lowerCase = false;
  bool vowel = false;  // or a letter outside ASCII, whose sound is not judged
};

Letters lettersOf(const std::string& line) {
  Letters letters;
  for (const std::string& character : text::characters(line)) {
    const std::u32string scalars = text::scalars(character);
    if (scalars.empty()) continue;
    const int category = text::generalCategory(scalars.front());
    if (category < U_UPPERCASE_LETTER || category > U_OTHER_LETTER) continue;
    ++letters.count;
    letters.lowerCase = letters.lowerCase || category == U_LOWERCASE_LETTER;
    const char32_t c = scalars.front();
    letters.vowel = letters.vowel || c > 0x7F ||
                    std::u32string_view(U"aeiouyAEIOUY").find(c) != std::u32string_view::npos;
  }
  return letters;
}

// Readings of confidence 0.5 or more with at least three letters; a short one also needs 0.8, and a
// vowel unless it is in capitals (an abbreviation).
bool worthKeeping(const std::string& trimmed, float confidence) {
  if (confidence < kMinimumTextConfidence) return false;
  const Letters letters = lettersOf(trimmed);
  if (letters.count < kMinimumLetters) return false;
  if (letters.count > kShortReadingLetters) return true;
  return confidence >= kShortReadingConfidence && (letters.vowel || !letters.lowerCase);
}

}  // namespace

namespace detail {

std::vector<std::string> keptTexts(const std::vector<TextLine>& lines) {
  std::vector<std::string> kept;
  for (const TextLine& line : lines) {
    std::string trimmed = text::trimWhitespaceAndNewlines(line.text);
    if (worthKeeping(trimmed, line.confidence)) kept.push_back(std::move(trimmed));
  }
  return kept;
}

std::int64_t countedFaces(const std::vector<Rect>& faces) {
  std::int64_t count = 0;
  for (const Rect& face : faces) count += face.height >= kSmallestCountedFace ? 1 : 0;
  return count;
}

}  // namespace detail

void vision(const Bitmap& image, CheckReport& report) { vision(image, Gray8{}, report); }

void vision(const Bitmap& image, const Gray8& larger, CheckReport& report) {
  const Gray8 luma = grayscale8(image);
  const cv::Mat grey = detail::greyMat(luma);

  if (auto horizon = detail::detectHorizon(grey)) {
    report.horizonDegrees = horizon->radians * 180.0 / 3.141592653589793;
    report.horizonConfidence = horizon->confidence;
  }

  report.text = detail::keptTexts(detail::readText(grey, kMinimumTextHeight));
  report.faces = detail::countedFaces(
      detail::detectFaces(grey, larger.values.empty() ? cv::Mat() : detail::greyMat(larger)));

  const std::vector<Rect> salient = detail::salientObjects(grey);
  report.copySpace = copySpaceSide(salient);

  report.featurePrint = detail::archive(detail::featurePrint(image));
}

}  // namespace tavimond::PhotoChecks
