#pragma once

// What a file says about its pictures without decoding them: type, number of images, the first
// image's pixel size and the name of its colour profile.

#include "core/image/file_type.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tavimond::image {

struct ImageProperties {
  FileType type = FileType::other;
  std::int64_t imageCount = 1;
  std::int64_t pixelWidth = 0;   // of the first image, as stored (orientation not applied)
  std::int64_t pixelHeight = 0;
  std::optional<std::string> profileName;  // the embedded ICC profile's description
};

// None when the file cannot be opened as an image.
std::optional<ImageProperties> readProperties(const std::filesystem::path& path);

// The description of an ICC profile, or none when the bytes are not a profile or name nothing.
std::optional<std::string> iccProfileName(const void* data, std::size_t size);

}  // namespace tavimond::image
