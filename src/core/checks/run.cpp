#include "core/checks/bitmap_mat.hpp"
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
  image::requireDecodableSize(properties->pixelWidth, properties->pixelHeight);

  // Sharpness is measured at half the photo's size: the check thumbnail would hide soft focus. The
  // photo is decoded once, at that size, and the check thumbnail shrunk from it.
  const std::int64_t sharpnessSize = sharpnessThumbnailSize(properties->pixelWidth, properties->pixelHeight);
  const int decodeSize =
      static_cast<int>(std::min<std::int64_t>(sharpnessSize, std::numeric_limits<int>::max()));
  const std::optional<Bitmap> decoded = image::measuringThumbnail(path, decodeSize);
  if (!decoded) throw PhotoFileError::unreadable(name);
  std::optional<Bitmap> smaller;
  if (std::max(decoded->width, decoded->height) > kCheckSize) smaller = detail::shrunk(*decoded, kCheckSize);
  const Bitmap& check = smaller ? *smaller : *decoded;
  const Gray8 checkGray = grayscale8(check);

  // The decoded picture in grey serves the sharpness and the smallest faces of a wide picture.
  const Gray8 decodedGray = smaller ? grayscale8(*decoded) : Gray8{};

  CheckReport report;
  report.sharpness = sharpness(smaller ? decodedGray : checkGray);
  report.colorProfile = properties->profileName;
  const Clipping clipped = clipping(checkGray);
  report.clippedShadows = clipped.shadows;
  report.clippedHighlights = clipped.highlights;
  vision(check, decodedGray, report);
  return report;
}

}  // namespace tavimond::PhotoChecks
