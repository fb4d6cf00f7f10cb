#pragma once

// Whether an agency would take a local file, asked before a photo is queued and again before it is
// retried: the file's size and pixel size, read from the file system and the image header only (no
// pixels decoded), and the one sentence with which the agency's row refuses it. Numbers in the
// sentences are written the same way whatever the user's locale ("31.2", never "31,2").

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/upload/upload_agency.hpp"

namespace tavimond {

struct FileFacts {
  std::int64_t size = 0;
  std::int64_t pixelWidth = 0;  // 0 when the picture is not readable
  std::int64_t pixelHeight = 0;

  double megapixels() const {
    return static_cast<double>(pixelWidth) * static_cast<double>(pixelHeight) / 1'000'000.0;
  }
  friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

namespace UploadPreflight {

// Nothing when the file's size cannot be read; pixel sizes 0 when the picture cannot be read.
std::optional<FileFacts> facts(const std::filesystem::path& file);

// The refusal sentence, or nothing when the agency would take the file. `fileName` is the name the
// file will have on the server.
std::optional<std::string> refusal(std::string_view fileName, const std::optional<FileFacts>& facts,
                                   const UploadAgency& agency);

}  // namespace UploadPreflight

}  // namespace tavimond
