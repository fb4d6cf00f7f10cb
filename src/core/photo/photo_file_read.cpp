#include "core/image/metadata.hpp"
#include "core/keywords/keywords.hpp"
#include "core/photo/photo_file.hpp"
#include "core/text/text.hpp"

#include <charconv>
#include <tuple>

namespace tavimond::PhotoFile {
namespace {

// A language alternative's default entry or a plain value when it says something; otherwise the first
// entry of the list, even an empty one.
std::optional<std::string> xmpAlt(const image::XmpProperty& property) {
  if (property.text && !property.text->empty()) return property.text;
  if (property.items && !property.items->empty()) return property.items->front();
  return std::nullopt;
}

// Decimal digits with one optional sign and nothing else.
std::optional<std::int64_t> decimalInteger(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') {
    piece.remove_prefix(1);
    if (!piece.empty() && piece.front() == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (piece.empty() || error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

std::optional<std::string> trimSpacesAndTabs(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::size_t begin = text->find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  std::size_t end = text->find_last_not_of(" \t");
  return text->substr(begin, end - begin + 1);
}

// Reference letters other than S and W (in either case), or none at all, leave the value positive.
double signedCoordinate(double value, const std::optional<std::string>& reference, const char* negative) {
  return reference && text::uppercased(*reference) == negative ? -value : value;
}

}  // namespace

const std::set<std::string> readableExtensions{"jpg", "jpeg", "tif", "tiff", "png", "heic", "heif"};

std::optional<CaptureDate> parseExifDate(const std::optional<std::string>& text) {
  if (!text || text::characterCount(*text) < 10) return std::nullopt;
  const std::string head = text::prefixCharacters(*text, 10);
  std::vector<std::int64_t> numbers;
  std::size_t start = 0;
  while (start <= head.size()) {
    std::size_t end = head.find(':', start);
    if (end == std::string::npos) end = head.size();
    if (std::optional<std::int64_t> number =
            decimalInteger(std::string_view(head).substr(start, end - start)))
      numbers.push_back(*number);
    start = end + 1;
  }
  if (numbers.size() != 3) return std::nullopt;
  const auto [year, month, day] = std::tuple(numbers[0], numbers[1], numbers[2]);
  if (year < 1900 || year > 2200 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  return CaptureDate{static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
}

PhotoInfo read(const std::filesystem::path& path) {
  std::optional<image::ImageMetadata> metadata = image::readMetadata(path);
  if (!metadata) throw PhotoFileError::unreadable(path.filename().string());

  PhotoInfo info;
  info.pixelWidth = metadata->properties.pixelWidth;
  info.pixelHeight = metadata->properties.pixelHeight;
  // A DateTimeOriginal that is text wins even when it is not a date.
  info.captured =
      parseExifDate(metadata->exifDateTimeOriginal ? metadata->exifDateTimeOriginal : metadata->tiffDateTime);
  info.cameraMake = trimSpacesAndTabs(metadata->tiffMake);
  if (metadata->gpsLatitude && metadata->gpsLongitude) {
    info.latitude = signedCoordinate(*metadata->gpsLatitude, metadata->gpsLatitudeRef, "S");
    info.longitude = signedCoordinate(*metadata->gpsLongitude, metadata->gpsLongitudeRef, "W");
  }

  if (metadata->hasXmp) {
    info.title = xmpAlt(metadata->xmpTitle).value_or("");
    info.description = xmpAlt(metadata->xmpDescription).value_or("");
    if (metadata->xmpSubject.items) info.keywords = *metadata->xmpSubject.items;
  }
  if (info.title.empty()) info.title = metadata->iptcObjectName.value_or("");
  if (info.description.empty()) {
    info.description = metadata->iptcCaptionAbstract ? *metadata->iptcCaptionAbstract
                                                     : metadata->tiffImageDescription.value_or("");
  }
  if (info.keywords.empty()) {
    // Several Keywords datasets are a list taken as it is; a single one is a text that may hold many.
    if (metadata->iptcKeywords.size() > 1) {
      info.keywords = metadata->iptcKeywords;
    } else if (metadata->iptcKeywords.size() == 1) {
      info.keywords = Keywords::split(metadata->iptcKeywords.front());
    }
  }
  return info;
}

}  // namespace tavimond::PhotoFile
