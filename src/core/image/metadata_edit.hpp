#pragma once

// Writing title, description and keywords into a photo without touching its picture.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/image/source.hpp"

namespace tavimond::image {

// Empty values are not written, so the file keeps what it had for them, unless the matching remove
// flag asks for the field to be taken out of the file (a field the user emptied).
struct MetadataEdit {
  std::string title;
  std::string description;
  std::vector<std::string> keywords;
  bool removeTitle = false;        // with an empty title: no dc:title, photoshop:Headline or Object Name
  bool removeDescription = false;  // with an empty description: no dc:description or Caption-Abstract
  bool removeKeywords = false;     // with no keywords: no dc:subject or IPTC Keywords
};

// A write refused because the file's own metadata or picture data is damaged or cut short, so that
// the new file would lose what cannot be read. detail() says what and where.
class DamagedFile : public Error {
 public:
  explicit DamagedFile(std::string detail)
      : Error(ErrorKind::damaged, "The file's metadata is damaged.", std::move(detail)) {}
};

// The largest XMP packet this program reads or writes anywhere, in bytes. Editors' history and
// document-ancestor lists make packets of a few megabytes; a packet past this bound, or a compressed
// one that would inflate past it, is refused as damaged before it is held whole, so that a small file
// can never make a write hold gigabytes.
inline constexpr std::size_t kMaxXmpPacketBytes = std::size_t{16} << 20;

// Takes the bytes of a new file; false when they could not be stored.
using ByteSink = std::function<bool(std::string_view)>;

// True when the edit writes and removes nothing: the new file is then the source as it is.
bool isEmpty(const MetadataEdit& edit);

// Hands `out` the new file for a JPEG, TIFF or PNG source: XMP dc:title, dc:description, dc:subject
// and photoshop:Headline set (or removed), and, where the file already has an IPTC block, its Object
// Name, Caption-Abstract and Keywords too (see iptc_edit.hpp for character sets and lengths), and
// where it has an Exif ImageDescription, that too (exif_description.hpp). JPEG and PNG are rewritten
// segment by segment, so every other byte, the rest of the Exif data included, stays as it was; a
// JPEG's XMP larger than one segment goes out as extended XMP (jpeg_extended_xmp.hpp), and XMP with no
// property left takes no segment or chunk at all (a file without XMP gets none). TIFF goes
// through exiv2, whose directories it rewrites. False when the file cannot be written or `out` fails;
// throws DamagedFile when the existing metadata or a TIFF's picture data is damaged.
bool embedMetadata(const Source& source, const MetadataEdit& edit, const ByteSink& out);

// The XMP packet `existing` (empty for none) with the same four properties set as embedMetadata sets
// and everything else kept; empty when no property is left. Throws DamagedFile when the existing packet does
// not parse or is larger than kMaxXmpPacketBytes; none when the new one cannot be written or would be larger.
std::optional<std::string> mergeXmpPacket(std::string_view existing, const MetadataEdit& edit);

}  // namespace tavimond::image
