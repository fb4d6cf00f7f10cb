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
  std::int64_t pixelWidth = 0;  // of the first image, as stored (orientation not applied)
  std::int64_t pixelHeight = 0;
  std::optional<std::string> profileName;  // the embedded ICC profile's description
};

// None when the file cannot be opened as an image, or its structure claims more than the file holds.
// Only a regular file is opened (a FIFO would block for ever, a device like /dev/zero never ends), and
// without waiting.
std::optional<ImageProperties> readProperties(const std::filesystem::path& path);
// The same for a file already opened and judged for decoding (detail::openForDecoding), of `size`
// bytes; its descriptor's position is not relied on.
std::optional<ImageProperties> readProperties(int fd, std::uint64_t size);

// Decoding costs memory and time in proportion to the pixels, and a header of a few bytes can claim
// billions of them. No picture larger than this is decoded: above the largest that any agency takes
// (256 megapixels), below what a tiny file could use to exhaust the machine.
inline constexpr std::int64_t kMaxDecodedPixels = 300'000'000;

// Throws tavimond::Error (tooLarge) naming the limit when a picture of this size is not decoded.
void requireDecodableSize(std::int64_t pixelWidth, std::int64_t pixelHeight);

// Nor does a small file hold a large picture: deflate gives at most 1032 bytes for one, and a JPEG
// codes no more (it spends at least a bit on every 8 x 8 block). Decoders set memory aside for the whole
// picture a header claims before they find the data missing (an interlaced PNG, a progressive JPEG,
// HEIC and WebP decode whole), so a picture whose decoded bytes are more than its file could code is
// not decoded. Any file may hold kDecodedBytesAnyFileMayHold, whatever its size.
inline constexpr std::int64_t kDecodedBytesPerFileByte = 1032;
inline constexpr std::int64_t kDecodedBytesAnyFileMayHold = std::int64_t{128} << 20;

bool plausibleForFileSize(std::int64_t pixelWidth, std::int64_t pixelHeight, std::int64_t bytesPerPixel,
                          std::int64_t fileBytes);

// The description of an ICC profile, or none when the bytes are not a profile or name nothing.
std::optional<std::string> iccProfileName(const void* data, std::size_t size);

}  // namespace tavimond::image
