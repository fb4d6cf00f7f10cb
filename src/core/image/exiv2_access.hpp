#pragma once

// Internal to the image layer: opening files and memory with exiv2, and turning its values into text.

#include <exiv2/exiv2.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavimond::image::detail {

// exiv2 hands out std::auto_ptr; keep it to one place.
std::unique_ptr<Exiv2::Image> openExiv2File(const std::filesystem::path& path);
// The bytes must outlive the image; exiv2 copies them only when it writes.
std::unique_ptr<Exiv2::Image> openExiv2Memory(std::string_view bytes);

// Text as UTF-8: valid UTF-8 stays, anything else is read as Windows-1252 (the printable superset of
// Latin-1, the legacy default of IPTC and Exif writers), no byte dropped, so that no invalid byte
// sequence reaches the rest of the program.
std::string toUtf8(std::string_view bytes);

}  // namespace tavimond::image::detail
