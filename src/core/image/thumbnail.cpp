#include "core/image/thumbnail.hpp"

#include "core/image/libraries.hpp"

#include <cstring>
#include <string>

namespace tavimond::image {
namespace {

using detail::GObjectPtr;

// HEIF files may carry a small coded preview that libvips' thumbnailer prefers when it is large
// enough; loading the primary image first and shrinking that keeps the result true to the photo.
GObjectPtr<VipsImage> shrinkWholeImage(VipsSource* source, int maxPixelSize) {
  VipsImage* loaded = vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                                 VIPS_FAIL_ON_ERROR, nullptr);
  if (loaded == nullptr) return nullptr;
  GObjectPtr<VipsImage> whole(loaded);
  VipsImage* out = nullptr;
  if (vips_thumbnail_image(whole.get(), &out, maxPixelSize, "height", maxPixelSize, "size", VIPS_SIZE_DOWN,
                           "export_profile", "srgb", nullptr) != 0)
    return nullptr;
  return GObjectPtr<VipsImage>(out);
}

GObjectPtr<VipsImage> shrinkOnLoad(VipsSource* source, int maxPixelSize) {
  VipsImage* out = nullptr;
  if (vips_thumbnail_source(source, &out, maxPixelSize, "height", maxPixelSize, "size", VIPS_SIZE_DOWN,
                            "export_profile", "srgb", "fail_on", VIPS_FAIL_ON_ERROR, nullptr) != 0)
    return nullptr;
  return GObjectPtr<VipsImage>(out);
}

bool isHeif(VipsSource* source) {
  const char* loader = vips_foreign_find_load_source(source);
  return loader != nullptr && std::string(loader).starts_with("VipsForeignLoadHeif");
}

// Any band layout and format to three 8-bit sRGB bands, alpha composed over black.
GObjectPtr<VipsImage> toRgb8(GObjectPtr<VipsImage> image) {
  VipsImage* step = nullptr;
  if (vips_image_hasalpha(image.get())) {
    double black[] = {0.0};
    if (vips_flatten(image.get(), &step, "background", vips_array_double_new(black, 1), nullptr) != 0)
      return nullptr;
    image.reset(step);
  }
  if (vips_colourspace(image.get(), &step, VIPS_INTERPRETATION_sRGB, nullptr) != 0) return nullptr;
  image.reset(step);
  if (vips_image_get_bands(image.get()) > 3) {
    if (vips_extract_band(image.get(), &step, 0, "n", 3, nullptr) != 0) return nullptr;
    image.reset(step);
  }
  if (vips_cast_uchar(image.get(), &step, nullptr) != 0) return nullptr;
  image.reset(step);
  return image;
}

}  // namespace

std::optional<Bitmap> thumbnail(const std::filesystem::path& path, int maxPixelSize) {
  if (maxPixelSize < 1) return std::nullopt;
  auto source = detail::openVipsSource(path);
  if (!source) return std::nullopt;
  GObjectPtr<VipsImage> shrunk =
      isHeif(source.get()) ? shrinkWholeImage(source.get(), maxPixelSize) : shrinkOnLoad(source.get(), maxPixelSize);
  GObjectPtr<VipsImage> rgb = shrunk ? toRgb8(std::move(shrunk)) : nullptr;
  std::optional<Bitmap> bitmap;
  if (rgb) {
    size_t size = 0;
    void* pixels = vips_image_write_to_memory(rgb.get(), &size);
    if (pixels != nullptr) {
      bitmap.emplace();
      bitmap->width = vips_image_get_width(rgb.get());
      bitmap->height = vips_image_get_height(rgb.get());
      bitmap->rgb.resize(size);
      std::memcpy(bitmap->rgb.data(), pixels, size);
      g_free(pixels);
    }
  }
  if (!bitmap) vips_error_clear();
  return bitmap;
}

}  // namespace tavimond::image
