#pragma once

// The photo writer for HEIC: title, description and keywords merged into the file's XMP item at the
// level of boxes. Nothing is decoded and every image item is carried over byte for byte.

#include "core/image/metadata_edit.hpp"

namespace tavimond::heic {

// Hands `out` the new file (the source as it is for an edit that writes nothing); false when the file
// cannot be edited safely (see parseHeic and writeXmp) or `out` fails. Throws image::DamagedFile when
// the primary image's XMP does not parse.
bool embedHeicMetadata(const image::Source& source, const image::MetadataEdit& edit,
                       const image::ByteSink& out);

}  // namespace tavimond::heic
