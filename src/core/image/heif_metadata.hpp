#pragma once

// Internal to the image layer: the Exif and XMP blocks of a HEIF file, found through libheif's item
// table and decoded with exiv2's parsers. exiv2's own HEIF reader misses blocks that are placed with
// a base offset, which common encoders write.

#include <cstdint>
#include <exiv2/exiv2.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/image/content_summary.hpp"

namespace tavimond::image::detail {

// False when the file open on `fd` (of `size` bytes, read at offsets, its position left alone) does
// not parse as HEIF or its Exif block is damaged. An XMP packet that does not parse leaves `xmp` empty
// and is handed out as text in `unparsedXmp`.
bool readHeifMetadata(int fd, std::uint64_t size, Exiv2::ExifData& exif, Exiv2::XmpData& xmp,
                      std::string& unparsedXmp);

// The primary image's size as stored, before its rotation, mirroring and crop are applied (the
// 'ispe' box): the same rule as a JPEG's size with its Exif orientation. None when it does not parse.
std::optional<ImageSize> heifStoredSize(int fd, std::uint64_t size);

// What a metadata write must keep of a HEIF file held in memory: its top-level images with their sizes,
// their auxiliary images and the primary image's Exif and GPS blocks. None when it does not parse.
std::optional<ContentSummary> summarizeHeif(std::string_view bytes);

}  // namespace tavimond::image::detail
