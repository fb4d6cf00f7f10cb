#pragma once

// Internal to the image layer: the Exif and XMP blocks of a HEIF file, found through libheif's item
// table and decoded with exiv2's parsers. exiv2's own HEIF reader misses blocks that are placed with
// a base offset, which common encoders write.

#include <exiv2/exiv2.hpp>

#include <filesystem>

namespace tavimond::image::detail {

// False when the file does not parse as HEIF or a block is damaged.
bool readHeifMetadata(const std::filesystem::path& path, Exiv2::ExifData& exif, Exiv2::XmpData& xmp);

}  // namespace tavimond::image::detail
