#include "core/image/properties.hpp"

#include <lcms2.h>

#include <fstream>
#include <vector>

#include "core/image/heif_metadata.hpp"
#include "core/image/libraries.hpp"

namespace tavimond::image {
namespace {

std::string readHead(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(32, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

}  // namespace

std::optional<std::string> iccProfileName(const void* data, std::size_t size) {
  if (data == nullptr || size == 0 || size > UINT32_MAX) return std::nullopt;
  cmsHPROFILE profile = cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(size));
  if (profile == nullptr) return std::nullopt;
  std::optional<std::string> name;
  const cmsUInt32Number needed = cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", nullptr, 0);
  if (needed > 1) {
    std::vector<char> buffer(needed);
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", buffer.data(), needed);
    name = std::string(buffer.data());
  }
  cmsCloseProfile(profile);
  return name;
}

std::optional<ImageProperties> readProperties(const std::filesystem::path& path) {
  auto source = detail::openVipsSource(path);
  if (!source) return std::nullopt;
  // Opening reads the header only; pixels are decoded on demand, which never happens here.
  detail::GObjectPtr<VipsImage> header(vips_image_new_from_source(source.get(), "", nullptr));
  if (!header) {
    vips_error_clear();
    return std::nullopt;
  }
  ImageProperties properties;
  properties.type = sniffFileType(readHead(path));
  properties.pixelWidth = vips_image_get_width(header.get());
  properties.pixelHeight = vips_image_get_page_height(header.get());
  properties.imageCount = vips_image_get_n_pages(header.get());
  // The HEIF loader hands out the picture turned; the size is given as stored, as for every format.
  if (properties.type == FileType::heic || properties.type == FileType::heif) {
    if (std::optional<ImageSize> stored = detail::heifStoredSize(path);
        stored && stored->width && stored->height) {
      properties.pixelWidth = *stored->width;
      properties.pixelHeight = *stored->height;
    }
  }
  const void* icc = nullptr;
  size_t iccSize = 0;
  if (vips_image_get_typeof(header.get(), VIPS_META_ICC_NAME) != 0 &&
      vips_image_get_blob(header.get(), VIPS_META_ICC_NAME, &icc, &iccSize) == 0) {
    properties.profileName = iccProfileName(icc, iccSize);
  }
  return properties;
}

}  // namespace tavimond::image
