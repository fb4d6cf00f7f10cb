#pragma once

// The photo writer for HEIC: title, description and keywords merged into the file's XMP item at the
// level of boxes. Nothing is decoded and every image item is carried over byte for byte.

#include "core/image/metadata_edit.hpp"
#include "core/photo/heic/heic_file.hpp"

namespace tavimond::heic {

// Hands `out` the new file (the source as it is for an edit that writes nothing); XMP with no property
// left adds no item, and an existing item keeps a packet without properties. False when the file
// cannot be edited safely (see parseHeic and writeXmp) or `out` fails. Throws image::DamagedFile when
// the primary image's XMP does not parse.
bool embedHeicMetadata(const image::Source& source, const image::MetadataEdit& edit,
                       const image::ByteSink& out);

// The primary image's Exif items with their ImageDescription in step with the edit
// (image/exif_description.hpp), patched where they lie in `file.bytes`: an item keeps its size, so a
// description longer than the old one's room takes the tag out rather than leave the old text. Items
// whose bytes another item shares are left alone. Throws HeicError when an item's data does not parse.
void keepDescriptionInStep(HeicFile& file, const image::MetadataEdit& edit);

}  // namespace tavimond::heic
