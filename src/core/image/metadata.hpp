#pragma once

// The Exif, TIFF, GPS, IPTC and XMP fields that photo metadata reading looks at, read without
// decoding any pixels. Each field is absent when the file lacks it or holds it with another type.

#include "core/image/properties.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavimond::image {

// One XMP property. `text` is a simple property's value or a language alternative's default entry;
// `items` the entries of a language alternative (default first) or of an array, in order.
struct XmpProperty {
  bool present = false;
  std::optional<std::string> text;
  std::optional<std::vector<std::string>> items;
};

struct ImageMetadata {
  ImageProperties properties;

  std::optional<std::string> exifDateTimeOriginal;
  std::optional<std::string> tiffDateTime;
  std::optional<std::string> tiffMake;
  std::optional<std::string> tiffImageDescription;

  // Unsigned degrees; the reference letters say which hemisphere.
  std::optional<double> gpsLatitude;
  std::optional<double> gpsLongitude;
  std::optional<std::string> gpsLatitudeRef;
  std::optional<std::string> gpsLongitudeRef;

  std::optional<std::string> iptcObjectName;
  std::optional<std::string> iptcCaptionAbstract;
  std::vector<std::string> iptcKeywords;  // one entry per Keywords dataset, in file order

  bool hasXmp = false;
  XmpProperty xmpTitle;        // dc:title
  XmpProperty xmpDescription;  // dc:description
  XmpProperty xmpSubject;      // dc:subject
};

// None when the file cannot be opened as an image, or when its metadata of a known photo format is
// damaged (a truncated file among them). A JPEG's XMP is its standard packet joined with the extended
// packet that one names, when that is there whole.
std::optional<ImageMetadata> readMetadata(const std::filesystem::path& path);

}  // namespace tavimond::image
