#pragma once

// Internal to the image layer: a JPEG's metadata written at the level of its segments. The XMP
// segment is replaced (or added after the Exif and JFIF segments), followed by extended XMP segments
// when the packet outgrows one (jpeg_extended_xmp.hpp), the Photoshop segments that hold an IPTC
// block get the new block, the Exif segment's ImageDescription follows the description
// (exif_description.hpp), and every other byte, the rest of the Exif segment, the scan data and
// anything after the picture included, is copied as it stands.

#include <optional>
#include <string>
#include <string_view>

#include "core/image/byte_parts.hpp"

namespace tavimond::image::detail {

// The new file, in parts that point into `file`. Throws DamagedFile when the segments before the
// picture, the XMP packets or the IPTC block cannot be read; none when the new XMP cannot be written.
std::optional<ByteParts> writeJpegMetadata(std::string_view file, const MetadataEdit& edit);

}  // namespace tavimond::image::detail
