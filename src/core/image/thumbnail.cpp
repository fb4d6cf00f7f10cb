#include "core/image/thumbnail.hpp"

#include <lcms2.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "core/image/libraries.hpp"
#include "core/image/properties.hpp"

namespace tavimond::image {
namespace {

using detail::GObjectPtr;

// The Adobe RGB (1998) space as an ICC profile: D65 white, its primaries and its 563/256 gamma.
const std::string& adobeRgbProfile() {
  static const std::string profile = [] {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE handle = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    std::string bytes;
    cmsUInt32Number size = 0;
    if (handle != nullptr && cmsSaveProfileToMem(handle, nullptr, &size) && size > 0) {
      bytes.resize(size);
      if (!cmsSaveProfileToMem(handle, bytes.data(), &size)) bytes.clear();
    }
    if (handle != nullptr) cmsCloseProfile(handle);
    return bytes;
  }();
  return profile;
}

// Cameras that record in Adobe RGB without embedding a profile say so with the Exif
// interoperability index "R03".
bool exifSaysAdobeRgb(VipsImage* image) {
  constexpr const char* kInteropIndex = "exif-ifd4-InteroperabilityIndex";
  const char* text = nullptr;
  return vips_image_get_typeof(image, kInteropIndex) != 0 &&
         vips_image_get_string(image, kInteropIndex, &text) == 0 && std::string_view(text).starts_with("R03");
}

// The picture's colours in sRGB: a tagged picture through its profile, an untagged one whose Exif
// says Adobe RGB through that space, and any other untagged picture taken as sRGB as it stands (no
// conversion at all: the colours are the photographer's).
GObjectPtr<VipsImage> inSrgbColours(GObjectPtr<VipsImage> image) {
  VipsImage* step = nullptr;
  if (vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME) == 0) {
    const std::string& adobe = adobeRgbProfile();
    if (!exifSaysAdobeRgb(image.get()) || adobe.empty()) return image;
    if (vips_copy(image.get(), &step, nullptr) != 0) return nullptr;
    image.reset(step);
    vips_image_set_blob_copy(image.get(), VIPS_META_ICC_NAME, adobe.data(), adobe.size());
  }
  // A profile that cannot be read leaves the picture as it stands, as an untagged one.
  if (vips_icc_transform(image.get(), &step, "srgb", "embedded", TRUE, nullptr) != 0) {
    vips_error_clear();
    return image;
  }
  image.reset(step);
  return image;
}

// HEIF files may carry a small coded preview that libvips' thumbnailer prefers when it is large
// enough; loading the primary image first and shrinking that keeps the result true to the photo.
GObjectPtr<VipsImage> shrinkWholeImage(VipsSource* source, int maxPixelSize) {
  VipsImage* loaded = vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                                 VIPS_FAIL_ON_ERROR, nullptr);
  if (loaded == nullptr) return nullptr;
  GObjectPtr<VipsImage> whole(loaded);
  VipsImage* out = nullptr;
  if (vips_thumbnail_image(whole.get(), &out, maxPixelSize, "height", maxPixelSize, "size", VIPS_SIZE_DOWN,
                           nullptr) != 0)
    return nullptr;
  return GObjectPtr<VipsImage>(out);
}

GObjectPtr<VipsImage> shrinkOnLoad(VipsSource* source, int maxPixelSize) {
  VipsImage* out = nullptr;
  if (vips_thumbnail_source(source, &out, maxPixelSize, "height", maxPixelSize, "size", VIPS_SIZE_DOWN,
                            "fail_on", VIPS_FAIL_ON_ERROR, nullptr) != 0)
    return nullptr;
  return GObjectPtr<VipsImage>(out);
}

bool loaderIs(VipsSource* source, const char* prefix) {
  const char* loader = vips_foreign_find_load_source(source);
  return loader != nullptr && std::string(loader).starts_with(prefix);
}

bool isHeif(VipsSource* source) { return loaderIs(source, "VipsForeignLoadHeif"); }
bool isJpeg(VipsSource* source) { return loaderIs(source, "VipsForeignLoadJpeg"); }

// Any band layout and format to three 8-bit sRGB bands, alpha composed over black.
GObjectPtr<VipsImage> toRgb8(GObjectPtr<VipsImage> image) {
  VipsImage* step = nullptr;
  if (vips_image_hasalpha(image.get())) {
    double black[] = {0.0};
    // The operation takes a reference of its own to the array.
    VipsArrayDouble* background = vips_array_double_new(black, 1);
    const int flattened = vips_flatten(image.get(), &step, "background", background, nullptr);
    vips_area_unref(VIPS_AREA(background));
    if (flattened != 0) return nullptr;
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

// The largest of the JPEG loader's scale-on-load divisors whose picture still covers `maxPixelSize`
// and keeps a row and a column (a strip one pixel high is not shrunk); the loader rounds scaled sides
// down.
int jpegShrink(int longSide, int shortSide, int maxPixelSize) {
  for (int shrink : {8, 4, 2}) {
    if (longSide / shrink >= maxPixelSize && shortSide / shrink >= 1) return shrink;
  }
  return 1;
}

// Decoded at the scale-on-load size, turned upright, its embedded profile applied, in the RGB form
// toRgb8 finishes; resized only when the scaled decode is still larger than asked.
GObjectPtr<VipsImage> scaledJpeg(VipsSource* source, int maxPixelSize) {
  GObjectPtr<VipsImage> header(vips_image_new_from_source(source, "", nullptr));
  if (!header) return nullptr;
  const int headerWidth = vips_image_get_width(header.get()),
            headerHeight = vips_image_get_height(header.get());
  const int shrink =
      jpegShrink(std::max(headerWidth, headerHeight), std::min(headerWidth, headerHeight), maxPixelSize);
  VipsImage* step = vips_image_new_from_source(source, "", "shrink", shrink, "access", VIPS_ACCESS_SEQUENTIAL,
                                               "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
  if (step == nullptr) return nullptr;
  GObjectPtr<VipsImage> image = inSrgbColours(GObjectPtr<VipsImage>(step));
  if (!image) return nullptr;
  image = toRgb8(std::move(image));
  if (!image) return nullptr;
  // Turning needs the whole picture at hand: decode it once, in order, into memory first.
  if (vips_image_get_orientation(image.get()) > 1) {
    step = vips_image_copy_memory(image.get());
    if (step == nullptr) return nullptr;
    image.reset(step);
    if (vips_autorot(image.get(), &step, nullptr) != 0) return nullptr;
    image.reset(step);
  }
  const int width = vips_image_get_width(image.get()), height = vips_image_get_height(image.get());
  if (std::max(width, height) > maxPixelSize) {
    const double scale = double(maxPixelSize) / std::max(width, height);
    if (vips_resize(image.get(), &step, scale, nullptr) != 0) return nullptr;
    image.reset(step);
  }
  return image;
}

// The pixels of an 8-bit RGB image, computed on libvips' worker threads.
std::optional<Bitmap> pixelsOf(VipsImage* rgb) {
  size_t size = 0;
  void* pixels = vips_image_write_to_memory(rgb, &size);
  if (pixels == nullptr) return std::nullopt;
  Bitmap bitmap{vips_image_get_width(rgb), vips_image_get_height(rgb), {}};
  bitmap.rgb.assign(static_cast<const std::uint8_t*>(pixels),
                    static_cast<const std::uint8_t*>(pixels) + size);
  g_free(pixels);
  return bitmap;
}

// The same computed strip by strip from the top on the calling thread, straight into the bitmap: no
// hand-over to workers that a busy or single core would have to take turns with.
std::optional<Bitmap> pixelsOnThisThread(VipsImage* rgb) {
  constexpr int kStrip = 64;
  Bitmap bitmap{vips_image_get_width(rgb), vips_image_get_height(rgb), {}};
  const auto rowBytes = static_cast<std::size_t>(VIPS_IMAGE_SIZEOF_LINE(rgb));
  bitmap.rgb.resize(rowBytes * static_cast<std::size_t>(bitmap.height));
  GObjectPtr<VipsRegion> region(vips_region_new(rgb));
  if (!region) return std::nullopt;
  for (int top = 0; top < bitmap.height; top += kStrip) {
    VipsRect strip{0, top, bitmap.width, std::min(kStrip, bitmap.height - top)};
    if (vips_region_prepare(region.get(), &strip) != 0) return std::nullopt;
    for (int y = top; y < top + strip.height; ++y) {
      const auto* row = reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region.get(), 0, y));
      std::copy_n(row, rowBytes, bitmap.rgb.data() + rowBytes * static_cast<std::size_t>(y));
    }
  }
  return bitmap;
}

// None, with libvips' error cleared, when the image could not be made or decoded.
std::optional<Bitmap> bitmapOf(const GObjectPtr<VipsImage>& rgb,
                               std::optional<Bitmap> (*compute)(VipsImage*)) {
  std::optional<Bitmap> bitmap = rgb ? compute(rgb.get()) : std::nullopt;
  if (!bitmap) vips_error_clear();
  return bitmap;
}

GObjectPtr<VipsImage> smoothThumbnail(VipsSource* source, int maxPixelSize) {
  GObjectPtr<VipsImage> shrunk =
      isHeif(source) ? shrinkWholeImage(source, maxPixelSize) : shrinkOnLoad(source, maxPixelSize);
  if (shrunk) shrunk = inSrgbColours(std::move(shrunk));
  return shrunk ? toRgb8(std::move(shrunk)) : nullptr;
}

// The header's picture against what the file's bytes could code (properties.hpp): a claim larger
// than that is damage, and decoding it would first set memory aside for all of it.
bool worthDecoding(VipsSource* source) {
  GObjectPtr<VipsImage> header(vips_image_new_from_source(source, "", nullptr));
  if (!header) {
    vips_error_clear();
    return false;
  }
  VipsImage* image = header.get();
  const auto bytesPerPixel = static_cast<std::int64_t>(vips_image_get_bands(image)) *
                             static_cast<std::int64_t>(vips_format_sizeof(vips_image_get_format(image)));
  return plausibleForFileSize(vips_image_get_width(image), vips_image_get_page_height(image), bytesPerPixel,
                              vips_source_length(source));
}

}  // namespace

std::optional<Bitmap> thumbnail(const std::filesystem::path& path, int maxPixelSize) {
  if (maxPixelSize < 1) return std::nullopt;
  auto source = detail::openVipsSource(path);
  if (!source || !worthDecoding(source.get())) return std::nullopt;
  return bitmapOf(smoothThumbnail(source.get(), maxPixelSize), pixelsOf);
}

std::optional<Bitmap> measuringThumbnail(const std::filesystem::path& path, int maxPixelSize) {
  if (maxPixelSize < 1) return std::nullopt;
  auto source = detail::openVipsSource(path);
  if (!source || !worthDecoding(source.get())) return std::nullopt;
  GObjectPtr<VipsImage> rgb = isJpeg(source.get()) ? scaledJpeg(source.get(), maxPixelSize)
                                                   : smoothThumbnail(source.get(), maxPixelSize);
  return bitmapOf(rgb, pixelsOnThisThread);
}

}  // namespace tavimond::image
