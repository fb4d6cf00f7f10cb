/*
 * Builds the summary along two paths: HEIC goes to its own reader, while JPEG, TIFF and PNG are
 * parsed by exiv2, which tells whether Exif and GPS groups are present. Image sizes come from
 * exiv2 too, except for TIFF, whose directory chain is read here page by page. A JPEG's segments
 * are then walked for a multi-picture index. A failed exiv2 parse or a broken TIFF chain gives no
 * summary at all, whereas a missing or unreadable index just counts as zero secondary pictures.
 */
#include "core/image/content_summary.hpp"

#include "core/image/exiv2_access.hpp"
#include "core/image/heif_metadata.hpp"
#include "core/image/libraries.hpp"
#include "core/image/structure_scan.hpp"
#include "core/image/tiff_structure.hpp"

namespace tavimond::image {
namespace {

constexpr std::uint16_t kImageWidth = 256;
constexpr std::uint16_t kImageLength = 257;
constexpr std::uint16_t kMpEntry = 0xB002;

// A missing tag or a value that is no scalar leaves the dimension unset; the page itself is still
// listed.
std::optional<std::int64_t> dimension(const detail::TiffDirectory& directory, std::uint16_t tag) {
  const detail::TiffEntry* entry = directory.find(tag);
  if (entry == nullptr) return std::nullopt;
  std::optional<std::uint32_t> value = detail::TiffReader::scalar(*entry);
  if (!value) return std::nullopt;
  return std::int64_t{*value};
}

std::optional<std::vector<ImageSize>> tiffPages(std::string_view bytes) {
  std::optional<detail::TiffReader> reader = detail::TiffReader::open(bytes);
  if (!reader) return std::nullopt;
  std::optional<std::vector<detail::TiffDirectory>> chain = reader->chain();
  if (!chain) return std::nullopt;
  std::vector<ImageSize> pages;
  for (const detail::TiffDirectory& directory : *chain)
    pages.push_back({dimension(directory, kImageWidth), dimension(directory, kImageLength)});
  return pages;
}

// The multi-picture index of a JPEG: an APP2 segment "MPF\0" holding a TIFF structure whose first
// directory lists every picture with its offset from that structure's start. Counts the entries after
// the first (the primary picture) that point at the start of a JPEG stream inside the file.
std::size_t secondaryJpegImages(std::string_view bytes) {
  std::size_t at = 2;  // after SOI
  while (at + 4 <= bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) != 0xFF) return 0;
    const auto marker = static_cast<unsigned char>(bytes[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 0;  // start of scan or end: no index before the picture
    // The big-endian length counts its own two bytes but not the marker. With `at` = 2 and length
    // 16, the payload is the 14 bytes from 6 on and the next segment starts at 20.
    const std::size_t length =
        (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    // A length below 2 would make `length - 2` wrap around; one that runs past the file ends the
    // walk.
    if (length < 2 || bytes.size() - (at + 2) < length) return 0;
    const std::string_view payload = bytes.substr(at + 4, length - 2);
    // The explicit 4 keeps the NUL in the view; without it the literal would end after three
    // characters and never match.
    if (marker == 0xE2 && payload.substr(0, 4) == std::string_view("MPF\0", 4)) {
      // Offsets in the index count from its TIFF header, which lies behind 4 bytes of marker and
      // length and 4 of signature.
      const std::size_t base = at + 8;
      std::optional<detail::TiffReader> reader = detail::TiffReader::open(payload.substr(4));
      if (!reader) return 0;
      std::optional<detail::TiffDirectory> index = reader->directory(reader->firstDirectory());
      const detail::TiffEntry* entries = index ? index->find(kMpEntry) : nullptr;
      // Each picture takes 16 bytes, so another remainder means a malformed index.
      if (entries == nullptr || entries->count % 16 != 0) return 0;
      std::size_t found = 0;
      for (std::uint32_t i = 1; i < entries->count / 16; ++i) {
        // The picture's offset sits 8 bytes into its entry: with the list at 50, entry 1 is read
        // at 50 + 16 + 8 = 74. An entry beyond the payload ends the count but keeps what was
        // found.
        const std::optional<std::uint32_t> offset = reader->u32(std::size_t{entries->value} + i * 16 + 8);
        if (!offset) break;
        const std::size_t start = base + *offset;
        // `size() - 1` leaves room for both bytes of the start marker.
        if (*offset != 0 && start < bytes.size() - 1 && bytes.substr(start, 2) == "\xFF\xD8") ++found;
      }
      return found;
    }
    at += 2 + length;
  }
  return 0;
}

}  // namespace

std::optional<ContentSummary> summarizeContent(const Source& source) {
  const FileType type = source.type();
  if (type == FileType::heic) return detail::summarizeHeif(source.bytes());
  if (type != FileType::jpeg && type != FileType::tiff && type != FileType::png) return std::nullopt;
  ContentSummary summary;
  try {
    // A PNG's text is read inflated by this program's bound, not exiv2's (structure_scan.hpp).
    const std::string view = type == FileType::png
                                 ? detail::pngMetadataView(detail::FileWindow::of(source.bytes()))
                                 : std::string();
    std::unique_ptr<Exiv2::Image> image =
        detail::openExiv2Memory(type == FileType::png ? std::string_view(view) : source.bytes());
    if (!image) return std::nullopt;
    // Held to the end of the try block, so the metadata is read under it.
    const auto lock = detail::lockXmp();
    image->readMetadata();
    for (const Exiv2::Exifdatum& datum : image->exifData()) {
      const std::string group = datum.groupName();
      // "Photo" is exiv2's group for the Exif sub-directory; tags of the main directory alone,
      // such as the camera make, do not set hasExif.
      summary.hasExif = summary.hasExif || group == "Photo";
      summary.hasGps = summary.hasGps || group == "GPSInfo";
    }
    if (type == FileType::tiff) {
      std::optional<std::vector<ImageSize>> pages = tiffPages(source.bytes());
      if (!pages) return std::nullopt;
      summary.images = std::move(*pages);
    } else {
      summary.images.push_back({image->pixelWidth(), image->pixelHeight()});
    }
  } catch (const Exiv2::AnyError&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (type == FileType::jpeg) summary.secondaryImages = secondaryJpegImages(source.bytes());
  return summary;
}

}  // namespace tavimond::image
