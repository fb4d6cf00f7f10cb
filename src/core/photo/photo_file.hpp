#pragma once

// Reading and writing the photo metadata block (title, description, keywords) and the facts a photo
// file gives about itself. No state: every function may run on any thread, several at once.

#include "core/photo/photo_file_error.hpp"
#include "core/photo/photo_info.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace tavimond::PhotoFile {

// Lower-case extensions that count as photos when files and folders are added. read() itself does
// not look at the extension.
extern const std::set<std::string> readableExtensions;

// Throws PhotoFileError (unreadable) when the file cannot be opened as an image. Reads metadata only;
// no pixel is decoded.
PhotoInfo read(const std::filesystem::path& path);

// The day of an Exif date text ("2023:05:06 10:11:12"): the first ten characters split at colons.
std::optional<CaptureDate> parseExifDate(const std::optional<std::string>& text);

}  // namespace tavimond::PhotoFile
