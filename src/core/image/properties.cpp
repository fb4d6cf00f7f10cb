/*
 * Opens a picture through libvips to report its properties, and holds the two size checks that
 * come before decoding. The path overload opens the file and hands its descriptor to the other,
 * which sniffs the type, takes sizes and page count from the header, corrects the size for HEIF
 * and asks Little CMS for the profile's name. Failure to open gives an empty result, while
 * requireDecodableSize throws.
 */
#include "core/image/properties.hpp"

#include <fcntl.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/base/error.hpp"
#include "core/fs/regular_file.hpp"
#include "core/image/file_structure.hpp"
#include "core/image/heif_metadata.hpp"
#include "core/image/libraries.hpp"

namespace tavimond::image {
namespace {

// The first bytes of the file, for sniffing its type.
std::string readHead(int fd) {
  // pread leaves the descriptor's position alone. A shorter file gives a shorter string, and a
  // failed read an empty one.
  std::string head(32, '\0');
  ssize_t n = -1;
  do n = ::pread(fd, head.data(), head.size(), 0);
  while (n < 0 && errno == EINTR);
  head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return head;
}

}  // namespace

std::optional<std::string> iccProfileName(const void* data, std::size_t size) {
  // Little CMS takes a 32-bit size, so a larger block is turned away before the cast could cut it
  // short.
  if (data == nullptr || size == 0 || size > UINT32_MAX) return std::nullopt;
  cmsHPROFILE profile = cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(size));
  if (profile == nullptr) return std::nullopt;
  std::optional<std::string> name;
  // Called without a buffer, this returns the size needed, terminator included, so 1 or less means
  // there is no text to fetch.
  const cmsUInt32Number needed = cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", nullptr, 0);
  if (needed > 1) {
    std::vector<char> buffer(needed);
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", buffer.data(), needed);
    name = std::string(buffer.data());
  }
  cmsCloseProfile(profile);
  return name;
}

void requireDecodableSize(std::int64_t pixelWidth, std::int64_t pixelHeight) {
  std::int64_t pixels = 0;
  if (pixelWidth < 0 || pixelHeight < 0 || __builtin_mul_overflow(pixelWidth, pixelHeight, &pixels) ||
      pixels > kMaxDecodedPixels) {
    // Worked out in floating point because the integer product may have overflowed: 20000 x 16000
    // gives 320.0.
    char megapixels[64];
    std::snprintf(megapixels, sizeof megapixels, "%.1f",
                  static_cast<double>(pixelWidth) * static_cast<double>(pixelHeight) / 1e6);
    throw Error(ErrorKind::tooLarge,
                "The photo is too large to decode: " + std::string(megapixels) +
                    " megapixels, more than the limit of " + std::to_string(kMaxDecodedPixels / 1'000'000) +
                    " megapixels.",
                std::to_string(pixelWidth) + " x " + std::to_string(pixelHeight) + " pixels");
  }
}

bool plausibleForFileSize(std::int64_t pixelWidth, std::int64_t pixelHeight, std::int64_t bytesPerPixel,
                          std::int64_t fileBytes) {
  std::int64_t pixels = 0;
  std::int64_t decoded = 0;
  std::int64_t codable = 0;
  if (pixelWidth < 0 || pixelHeight < 0 || bytesPerPixel < 0 || fileBytes < 0 ||
      __builtin_mul_overflow(pixelWidth, pixelHeight, &pixels) ||
      __builtin_mul_overflow(pixels, bytesPerPixel, &decoded))
    return false;
  // The decoded size fitted in 64 bits, so a bound too large for them is surely above it.
  if (__builtin_mul_overflow(fileBytes, kDecodedBytesPerFileByte, &codable)) return true;
  // A 1000-byte file could code 1,032,000 bytes, so the 128 MiB floor decides and 6000 x 4000 x 3
  // = 72,000,000 passes. The file's own size counts from about 130 KB upwards.
  return decoded <= std::max(kDecodedBytesAnyFileMayHold, codable);
}

std::optional<ImageProperties> readProperties(const std::filesystem::path& path) {
  const std::optional<fs::RegularFile> file = detail::openForDecoding(path);
  if (!file) return std::nullopt;
  return readProperties(file->descriptor.get(), file->size);
}

std::optional<ImageProperties> readProperties(int fd, std::uint64_t size) {
  detail::GObjectPtr<VipsSource> source = detail::vipsSourceOf(fd, size);
  if (!source) return std::nullopt;
  // Opening reads the header only; pixels are decoded on demand, which never happens here.
  detail::GObjectPtr<VipsImage> header(vips_image_new_from_source(source.get(), "", nullptr));
  if (!header) {
    // libvips gathers messages in a shared buffer; left there, this one would turn up in a later
    // error.
    vips_error_clear();
    return std::nullopt;
  }
  ImageProperties properties;
  properties.type = sniffFileType(readHead(fd));
  properties.pixelWidth = vips_image_get_width(header.get());
  properties.pixelHeight = vips_image_get_page_height(header.get());
  properties.imageCount = vips_image_get_n_pages(header.get());
  // The HEIF loader hands out the picture turned; the size is given as stored, as for every format.
  if (properties.type == FileType::heic || properties.type == FileType::heif) {
    // Both stored sides must be known, otherwise the loader's pair stays, so the two sources are
    // never mixed.
    if (std::optional<ImageSize> stored = detail::heifStoredSize(fd, size);
        stored && stored->width && stored->height) {
      properties.pixelWidth = *stored->width;
      properties.pixelHeight = *stored->height;
    }
  }
  const void* icc = nullptr;
  size_t iccSize = 0;
  // The blob still belongs to the header image, so the name is copied out while that is alive.
  if (vips_image_get_typeof(header.get(), VIPS_META_ICC_NAME) != 0 &&
      vips_image_get_blob(header.get(), VIPS_META_ICC_NAME, &icc, &iccSize) == 0) {
    properties.profileName = iccProfileName(icc, iccSize);
  }
  return properties;
}

}  // namespace tavimond::image
