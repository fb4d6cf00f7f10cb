/*
 * Turns a HeicFixture into the bytes of a HEIC file and turns such bytes back into comparable
 * pictures and metadata. makeHeic draws each picture, saves it through libvips as JPEG or PNG and
 * runs heif-enc on the results; decodeHeic reads a file with libheif into a Decoded. Encoding is
 * lossy, so tests should compare one decoded file with another and not with the drawn pixels. The
 * functions that use ASSERT return void, as it requires, and a failure there does not stop their
 * caller.
 */
#pragma once

// HEIC fixtures for the editor's tests: real files made by heif-enc from pictures drawn here, and the
// libheif decoding that tells whether two files show the same pictures.

#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <vips/vips.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tavimond::testing::heic {

// The defaults give a single 64 by 48 picture with three bands and no metadata. Tests set fields
// by name, so reordering the members breaks their initializers.
struct HeicFixture {
  bool exif = false;       // the picture goes through a JPEG, whose Exif heif-enc carries over
  std::string xmp{};       // an XMP packet for heif-enc to carry over; empty for none
  bool thumbnail = false;  // a 32-pixel thumbnail item
  bool alpha = false;      // an alpha plane, stored as an auxiliary image
  int images = 1;          // top-level images
  int width = 64, height = 48;
};

// A picture with enough structure that a damaged item would show.
inline std::string drawPicture(int width, int height, int bands, int seed) {
  // Converting the width first makes the whole product a std::size_t, so it cannot overflow int.
  std::string pixels(std::size_t(width) * height * bands, '\0');
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int b = 0; b < bands; ++b) {
        // Band 3 is alpha, a checkerboard of 8-pixel squares with the values 128 and 228, so it is
        // never fully opaque. The colour bands are slopes that differ by band and seed: x = 10, y
        // = 5, b = 1 and seed = 1 give 30 + 20 + 40 = 90.
        const int value =
            b == 3 ? 128 + ((x / 8 + y / 8) % 2) * 100 : (x * 3 + y * (b + 1) * 2 + seed * 40) % 256;
        pixels[(std::size_t(y) * width + x) * bands + b] = char(value);
      }
    }
  }
  return pixels;
}

inline void saveInput(const std::filesystem::path& path, const HeicFixture& fixture, int seed) {
  static std::once_flag once;
  // libvips must be started before its first use, and call_once does this once however many
  // pictures are saved. The lambda returns void, which ASSERT needs.
  std::call_once(once, [] { ASSERT_EQ(VIPS_INIT("tavimond-tests"), 0); });
  const int bands = fixture.alpha ? 4 : 3;
  const std::string pixels = drawPicture(fixture.width, fixture.height, bands, seed);
  // The image gets its own copy of the pixels and so does not depend on the local string.
  VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), fixture.width,
                                                     fixture.height, bands, VIPS_FORMAT_UCHAR);
  ASSERT_NE(image, nullptr);
  if (!fixture.xmp.empty())
    vips_image_set_blob_copy(image, "xmp-data", fixture.xmp.data(), fixture.xmp.size());
  // Nothing here sets Exif fields; the tests rely on the block that the JPEG saver writes. JPEG
  // has no alpha channel, so a fixture that sets both exif and alpha would lose its alpha plane.
  // The closing nullptr ends the list of options.
  const int failed = fixture.exif ? vips_jpegsave(image, path.c_str(), "Q", 95, nullptr)
                                  : vips_pngsave(image, path.c_str(), nullptr);
  // Released before the check, because a failed ASSERT returns at once and would leak the image.
  g_object_unref(image);
  ASSERT_EQ(failed, 0) << vips_error_buffer();
}

// The bytes of a HEIC file made by heif-enc.
inline std::string makeHeic(const HeicFixture& fixture) {
  TempDir dir;
  // Two images with thumbnails give a command like heif-enc -q 60 -t 32 -o 'out.heic' 'in0.png'
  // 'in1.png', with full paths. The quotes keep a directory name with spaces in one piece.
  std::string command = "heif-enc -q 60";
  if (fixture.thumbnail) command += " -t 32";
  command += " -o '" + (dir / "out.heic").string() + "'";
  for (int i = 0; i < fixture.images; ++i) {
    const auto input = dir / ("in" + std::to_string(i) + (fixture.exif ? ".jpg" : ".png"));
    // The index serves as the seed, so the images of one file differ and a mix-up between them
    // shows.
    saveInput(input, fixture, i);
    command += " '" + input.string() + "'";
  }
  runCommand(command + " 2>&1");
  return readText(dir / "out.heic");
}

// What libheif makes of a file: every top-level image and thumbnail decoded to RGB(A), and the
// metadata blocks of the primary image by type ("Exif", "mime").
struct Decoded {
  // Each entry is the size, a colon and the raw pixels, with "thumbnail " in front for thumbnails.
  // Each image is followed directly by its own thumbnails, so comparing the lists also checks the
  // order.
  std::vector<std::string> pictures;
  std::vector<std::string> exif;
  std::vector<std::string> xmp;
  // Set only after everything has been decoded. On false the lists may be partly filled and must
  // not be used.
  bool ok = false;
};

inline std::optional<std::string> decodeHandle(heif_image_handle* handle) {
  const bool alpha = heif_image_handle_has_alpha_channel(handle);
  heif_image* image = nullptr;
  heif_error error =
      heif_decode_image(handle, &image, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
  if (error.code != heif_error_Ok) return std::nullopt;
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(image, heif_channel_interleaved);
  const int height = heif_image_get_height(image, heif_channel_interleaved);
  // The size goes in front because 64x48 and 48x64 pictures have the same number of bytes.
  std::string pixels = std::to_string(width) + "x" + std::to_string(height) + ":";
  // Rows are copied one at a time because the stride can be wider than the visible row, and the
  // padding is not part of the picture.
  for (int y = 0; y < height; ++y) {
    pixels.append(reinterpret_cast<const char*>(plane) + std::size_t(y) * stride,
                  std::size_t(width) * (alpha ? 4 : 3));
  }
  // The plane points into the image, so the release has to wait until the last row is copied.
  heif_image_release(image);
  return pixels;
}

inline std::vector<std::string> metadataBlocks(heif_image_handle* handle, const char* type) {
  std::vector<std::string> blocks;
  const int count = heif_image_handle_get_number_of_metadata_blocks(handle, type);
  // A negative count would turn into an enormous size once converted, so it is treated as zero.
  std::vector<heif_item_id> ids(std::size_t(std::max(count, 0)));
  heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), count);
  for (heif_item_id id : ids) {
    std::string block(heif_image_handle_get_metadata_size(handle, id), '\0');
    heif_image_handle_get_metadata(handle, id, block.data());
    blocks.push_back(block);
  }
  return blocks;
}

inline Decoded decodeHeic(const std::string& bytes) {
  Decoded result;
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                      heif_context_free);
  // The context keeps using the caller's bytes, which is fine here because they outlive it: it is
  // freed when this function returns, on the early exits too.
  if (heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr).code !=
      heif_error_Ok) {
    return result;
  }
  const int count = heif_context_get_number_of_top_level_images(context.get());
  std::vector<heif_item_id> ids(std::size_t(std::max(count, 0)));
  heif_context_get_list_of_top_level_image_IDs(context.get(), ids.data(), count);
  using Handle = std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)>;
  for (heif_item_id id : ids) {
    heif_image_handle* raw = nullptr;
    if (heif_context_get_image_handle(context.get(), id, &raw).code != heif_error_Ok) return result;
    // Takes ownership right after the call succeeded, so each return below releases the handle.
    const Handle handle(raw, heif_image_handle_release);
    const std::optional<std::string> picture = decodeHandle(handle.get());
    if (!picture) return result;
    result.pictures.push_back(*picture);
    const int thumbs = heif_image_handle_get_number_of_thumbnails(handle.get());
    std::vector<heif_item_id> thumbIds(std::size_t(std::max(thumbs, 0)));
    heif_image_handle_get_list_of_thumbnail_IDs(handle.get(), thumbIds.data(), thumbs);
    for (heif_item_id thumbId : thumbIds) {
      heif_image_handle* rawThumb = nullptr;
      if (heif_image_handle_get_thumbnail(handle.get(), thumbId, &rawThumb).code != heif_error_Ok)
        return result;
      const Handle thumb(rawThumb, heif_image_handle_release);
      const std::optional<std::string> small = decodeHandle(thumb.get());
      if (!small) return result;
      result.pictures.push_back("thumbnail " + *small);
    }
    // Metadata is taken from the primary image alone. "mime" is an item type and not specific to
    // XMP, so another MIME item attached to that image would also appear in the xmp list.
    if (heif_image_handle_is_primary_image(handle.get())) {
      result.exif = metadataBlocks(handle.get(), "Exif");
      result.xmp = metadataBlocks(handle.get(), "mime");
    }
  }
  result.ok = true;
  return result;
}

inline std::string samplePacket(const std::string& title) {
  return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
         title +
         "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

}  // namespace tavimond::testing::heic
