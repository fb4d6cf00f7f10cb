#include "core/image/metadata.hpp"

#include <cmath>

#include "core/fs/regular_file.hpp"
#include "core/image/exiv2_access.hpp"
#include "core/image/file_structure.hpp"
#include "core/image/heif_metadata.hpp"
#include "core/image/jpeg_extended_xmp.hpp"
#include "core/image/libraries.hpp"
#include "core/image/structure_scan.hpp"
#include "core/image/xmp_fallback.hpp"

namespace tavimond::image {
namespace {

template <typename Key, typename Data>
auto find(const Data& data, const char* key) -> decltype(&*data.findKey(Key(key))) {
  auto it = data.findKey(Key(key));
  return it == data.end() ? nullptr : &*it;
}

std::optional<std::string> exifText(const Exiv2::ExifData& exif, const char* key) {
  const Exiv2::Exifdatum* datum = find<Exiv2::ExifKey>(exif, key);
  if (datum == nullptr || datum->typeId() != Exiv2::asciiString) return std::nullopt;
  return detail::toUtf8(datum->toString());
}

// Degrees, minutes and seconds as rationals; a zero denominator makes the whole value missing.
std::optional<double> exifDegrees(const Exiv2::ExifData& exif, const char* key) {
  const Exiv2::Exifdatum* datum = find<Exiv2::ExifKey>(exif, key);
  if (datum == nullptr) return std::nullopt;
  const Exiv2::TypeId type = datum->typeId();
  if ((type != Exiv2::unsignedRational && type != Exiv2::signedRational) || datum->count() == 0)
    return std::nullopt;
  double degrees = 0;
  double unit = 1;
  for (long i = 0; i < datum->count() && i < 3; ++i, unit *= 60) {
    const Exiv2::Rational r = datum->toRational(i);
    if (r.second == 0) return std::nullopt;
    degrees += static_cast<double>(r.first) / static_cast<double>(r.second) / unit;
  }
  if (!std::isfinite(degrees)) return std::nullopt;
  return degrees;
}

std::optional<std::string> iptcText(const Exiv2::IptcData& iptc, const char* key) {
  const Exiv2::Iptcdatum* datum = find<Exiv2::IptcKey>(iptc, key);
  if (datum == nullptr) return std::nullopt;
  return detail::toUtf8(datum->toString());
}

XmpProperty xmpProperty(const Exiv2::XmpData& xmp, const char* key) {
  XmpProperty property;
  const Exiv2::Xmpdatum* datum = find<Exiv2::XmpKey>(xmp, key);
  if (datum == nullptr) return property;
  property.present = true;
  const Exiv2::Value& value = datum->value();
  switch (value.typeId()) {
    case Exiv2::xmpText: property.text = value.toString(); break;
    case Exiv2::langAlt: {
      const auto& entries = static_cast<const Exiv2::LangAltValue&>(value).value_;
      std::vector<std::string> items;
      if (auto it = entries.find("x-default"); it != entries.end()) {
        property.text = it->second;
        items.push_back(it->second);
      }
      for (const auto& [language, entry] : entries)
        if (language != "x-default") items.push_back(entry);
      property.items = std::move(items);
      break;
    }
    case Exiv2::xmpBag:
    case Exiv2::xmpSeq:
    case Exiv2::xmpAlt: {
      std::vector<std::string> items;
      for (long i = 0; i < value.count(); ++i) items.push_back(value.toString(i));
      property.items = std::move(items);
      break;
    }
    default: break;
  }
  return property;
}

// A JPEG's standard packet joined with the extended packet it names, when that is there whole and
// parses; otherwise the standard packet alone, as readers that know one segment see it.
void addExtendedXmp(std::string_view file, Exiv2::XmpData& xmp) {
  const std::optional<std::string> guid = detail::extendedXmpGuid(xmp);
  if (!guid) return;
  const std::optional<std::string> packet = detail::readExtendedXmp(file, *guid);
  if (!packet) return;
  try {
    Exiv2::XmpData extended;
    if (Exiv2::XmpParser::decode(extended, *packet) == 0) detail::mergeExtendedXmp(xmp, extended);
  } catch (const std::exception&) {
    // A damaged extended packet leaves the standard one as it is.
  }
}

// What exiv2 reads of a JPEG or PNG: the part of the file that holds the metadata, read once from
// the open file (structure_scan.hpp). Other formats are read by exiv2 from the file itself.
std::optional<std::string> metadataView(FileType type, const fs::RegularFile& file) {
  const detail::FileWindow window = detail::FileWindow::of(file.descriptor.get(), file.size);
  if (type == FileType::png) return detail::pngMetadataView(window);
  if (type == FileType::jpeg) return detail::jpegMetadataView(window);
  return std::nullopt;
}

}  // namespace

std::optional<ImageMetadata> readMetadata(const std::filesystem::path& path) {
  // One open file for every library: the one whose structure was judged.
  const std::optional<fs::RegularFile> file = detail::openForDecoding(path);
  if (!file) return std::nullopt;
  std::optional<ImageProperties> properties = readProperties(file->descriptor.get(), file->size);
  if (!properties) return std::nullopt;
  ImageMetadata metadata;
  metadata.properties = *properties;

  Exiv2::ExifData heifExif;
  Exiv2::XmpData heifXmp;
  std::string unparsedXmp;
  std::optional<std::string> view;  // outlives the image that reads it
  std::unique_ptr<Exiv2::Image> image;
  const bool heif = properties->type == FileType::heic || properties->type == FileType::heif;
  try {
    if (heif) {
      if (!detail::readHeifMetadata(file->descriptor.get(), file->size, heifExif, heifXmp, unparsedXmp))
        return std::nullopt;
    } else {
      view = metadataView(properties->type, *file);
      image = view ? detail::openExiv2Memory(*view) : detail::openExiv2File(path);
      const auto lock = detail::lockXmp();
      if (image) image->readMetadata();
    }
  } catch (const std::exception&) {
    // The photo formats must parse; other formats the picture library opens simply carry nothing here.
    if (properties->type != FileType::other) return std::nullopt;
    image.reset();
  }
  if (!image && !heif) return metadata;
  const auto lock = detail::lockXmp();  // XMP keys are looked up below

  const Exiv2::ExifData& exif = heif ? heifExif : image->exifData();
  metadata.exifDateTimeOriginal = exifText(exif, "Exif.Photo.DateTimeOriginal");
  metadata.tiffDateTime = exifText(exif, "Exif.Image.DateTime");
  metadata.tiffMake = exifText(exif, "Exif.Image.Make");
  metadata.tiffImageDescription = exifText(exif, "Exif.Image.ImageDescription");
  metadata.gpsLatitude = exifDegrees(exif, "Exif.GPSInfo.GPSLatitude");
  metadata.gpsLongitude = exifDegrees(exif, "Exif.GPSInfo.GPSLongitude");
  metadata.gpsLatitudeRef = exifText(exif, "Exif.GPSInfo.GPSLatitudeRef");
  metadata.gpsLongitudeRef = exifText(exif, "Exif.GPSInfo.GPSLongitudeRef");

  if (properties->type == FileType::jpeg && view) addExtendedXmp(*view, image->xmpData());
  const Exiv2::XmpData& xmp = heif ? heifXmp : image->xmpData();
  // exiv2 keeps a packet it cannot parse as text only.
  if (!heif && xmp.empty()) unparsedXmp = image->xmpPacket();
  if (!xmp.empty()) {
    metadata.hasXmp = true;
    metadata.xmpTitle = xmpProperty(xmp, "Xmp.dc.title");
    metadata.xmpDescription = xmpProperty(xmp, "Xmp.dc.description");
    metadata.xmpSubject = xmpProperty(xmp, "Xmp.dc.subject");
  } else if (!unparsedXmp.empty()) {
    detail::FallbackXmp fallback = detail::readXmpLeniently(unparsedXmp);
    metadata.hasXmp = true;
    metadata.xmpTitle = std::move(fallback.title);
    metadata.xmpDescription = std::move(fallback.description);
    metadata.xmpSubject = std::move(fallback.subject);
  }
  if (heif) return metadata;  // IPTC has no place in HEIF files

  const Exiv2::IptcData& iptc = image->iptcData();
  metadata.iptcObjectName = iptcText(iptc, "Iptc.Application2.ObjectName");
  metadata.iptcCaptionAbstract = iptcText(iptc, "Iptc.Application2.Caption");
  for (const Exiv2::Iptcdatum& datum : iptc)
    if (datum.key() == "Iptc.Application2.Keywords")
      metadata.iptcKeywords.push_back(detail::toUtf8(datum.toString()));

  return metadata;
}

}  // namespace tavimond::image
