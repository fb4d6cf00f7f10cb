#pragma once

// Internal to the image layer: XMP packets read into exiv2's form, edited and written back. Every
// packet goes through here, so the bound on their size holds for every format. Each function holds
// the XMP lock (libraries.hpp) while it runs.

#include <exiv2/exiv2.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/image/metadata_edit.hpp"

namespace tavimond::image::detail {

// The properties of `packet`; none for an empty one. Throws DamagedFile when it is larger than
// kMaxXmpPacketBytes or does not parse.
Exiv2::XmpData decodeXmp(std::string_view packet);

// dc:title with photoshop:Headline, dc:description and dc:subject set, or removed, as the edit says.
void applyEdit(Exiv2::XmpData& xmp, const MetadataEdit& edit);

// The packet of `xmp` in exiv2's format flags (compact, with its packet wrapper, by default); none
// when it cannot be written.
std::optional<std::string> encodeXmp(const Exiv2::XmpData& xmp,
                                     std::uint16_t flags = Exiv2::XmpParser::useCompactFormat);

}  // namespace tavimond::image::detail
