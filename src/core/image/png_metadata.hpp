#pragma once

// Internal to the image layer: a PNG's XMP written at the level of its chunks. The iTXt chunk
// "XML:com.adobe.xmp" (or a tEXt or zTXt chunk of that keyword, as some converters write it) is
// replaced where it stands by an uncompressed iTXt chunk (or one is added after the header chunk), an
// IPTC block kept as the raw profile "Raw profile type iptc" is updated in place, the eXIf chunk's
// ImageDescription follows the description, and every other chunk, the picture data included, is copied as it
// stands.

#include <optional>
#include <string>
#include <string_view>

#include "core/image/byte_parts.hpp"

namespace tavimond::image::detail {

// The new file, in parts that point into `file`. Throws DamagedFile when the chunks or the XMP packet
// cannot be read, or a compressed chunk would inflate past kMaxXmpPacketBytes.
std::optional<ByteParts> writePngMetadata(std::string_view file, const MetadataEdit& edit);

}  // namespace tavimond::image::detail
