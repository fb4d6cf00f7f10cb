#pragma once

// The Exif ImageDescription kept in step with the description written into
// XMP and IPTC, so that no program shows an old description beside the new one. Only a file that has
// one is changed: the tag is set to the new description, or taken out when the description is removed.
// The TIFF structure of the Exif block is edited where it stands: the text goes into the old value's
// room when it fits, else after the structure's last byte (nothing else moves, so no other offset
// changes), else, where the block may not grow, the tag is taken out rather than left stale. The old
// value's bytes are cleared.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/image/metadata_edit.hpp"

namespace tavimond::image {

// A TIFF structure (from its "II*\0" or "MM\0*" header on) with the edit applied to the ImageDescription
// of its first directory, at most `maxSize` bytes long. None when the edit leaves it as it is: no
// description written or removed, no such tag, or a structure that does not parse.
std::optional<std::string> editImageDescription(std::string_view tiff, const MetadataEdit& edit,
                                                std::size_t maxSize);

}  // namespace tavimond::image
