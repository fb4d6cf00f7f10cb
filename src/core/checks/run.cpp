#include "core/checks/photo_checks.hpp"
#include "core/image/properties.hpp"
#include "core/photo/photo_file_error.hpp"

#include <algorithm>
#include <limits>

namespace tavimond::PhotoChecks {
namespace {

constexpr int kCheckSize = 1024;

}  // namespace

CheckReport run(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::optional<image::ImageProperties> properties = image::readProperties(path);
  if (!properties) throw PhotoFileError::unreadable(name);

  const std::optional<Bitmap> check = image::thumbnail(path, kCheckSize);
  if (!check) throw PhotoFileError::unreadable(name);
  const Gray checkGray = grayscale(*check);

  // Sharpness is measured at half the photo's size: the check thumbnail would hide soft focus.
  const std::int64_t sharpnessSize = sharpnessThumbnailSize(properties->pixelWidth, properties->pixelHeight);
  std::optional<Gray> sharpnessGray;
  if (sharpnessSize > kCheckSize) {
    const int largest = static_cast<int>(std::min<std::int64_t>(sharpnessSize, std::numeric_limits<int>::max()));
    if (const std::optional<Bitmap> larger = image::thumbnail(path, largest)) {
      sharpnessGray = grayscale(*larger);
    }
  }

  CheckReport report;
  report.sharpness = sharpness(sharpnessGray ? *sharpnessGray : checkGray);
  report.colorProfile = properties->profileName;
  const Clipping clipped = clipping(checkGray);
  report.clippedShadows = clipped.shadows;
  report.clippedHighlights = clipped.highlights;
  vision(*check, report);
  return report;
}

}  // namespace tavimond::PhotoChecks
