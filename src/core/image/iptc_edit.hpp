#pragma once

// Internal to the image layer: title, description and keywords written into an IPTC block.
//
// Our text is UTF-8, so a block that holds text in a legacy character set is converted as a whole:
// every text dataset to UTF-8, then the UTF-8 declaration. A block without a declaration counts as
// UTF-8 when all of its text is valid UTF-8 and as Windows-1252 otherwise (the superset of printable
// Latin-1 that older writers meant and other readers assume), no byte dropped; a block declared
// Latin-1 is read as Latin-1. A block in a character set this program cannot read is left as it is.
// Values are cut to the lengths the IPTC standard allows, at a character boundary. Where Photoshop's
// resources keep the MD5 digest of the IPTC block, a changed block gets its new digest, so that other
// programs do not take it for one changed behind their back.

#include <cstddef>
#include <cstdint>
#include <exiv2/exiv2.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/image/metadata_edit.hpp"

namespace tavimond::image::detail {

inline constexpr std::size_t kIptcObjectNameBytes = 64;
inline constexpr std::size_t kIptcKeywordBytes = 64;
inline constexpr std::size_t kIptcCaptionBytes = 2000;

// The longest start of `text` of at most `limit` bytes that ends at a character boundary.
std::string cutAtCharacter(std::string_view text, std::size_t limit);

// False when the block's character set cannot be read; the block is then unchanged.
bool updateIptc(Exiv2::IptcData& iptc, const MetadataEdit& edit);

// Photoshop image resources (as a JPEG's APP13 segments or a PNG's raw profile carry them) whose IPTC
// resource has the edit applied. None when they hold no IPTC block, or one that updateIptc leaves;
// throws DamagedFile when the resources or the block do not parse.
std::optional<std::string> editPhotoshopIptc(std::string_view resources, const MetadataEdit& edit);

// The same for a bare IPTC block.
std::optional<std::string> editRawIptc(std::string_view block, const MetadataEdit& edit);

// The data of the first IPTC resource of Photoshop image resources; empty for none.
std::string_view iptcResourceData(std::string_view resources);

// The resources with every IPTC digest resource set to the MD5 of `block`; unchanged when they hold
// none, or when `block` is empty.
std::string withIptcDigest(std::string_view resources, std::string_view block);

// Calls `visit` with the id, data offset and data size of each resource, in order, until one does not
// fit in the bytes.
void forEachResource(std::string_view resources,
                     const std::function<void(std::uint16_t id, std::size_t at, std::size_t size)>& visit);

}  // namespace tavimond::image::detail
