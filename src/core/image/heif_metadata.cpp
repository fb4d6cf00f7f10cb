/*
 * Finds the metadata and sizes of HEIF images through libheif and decodes the metadata blocks with
 * exiv2. Each entry point builds a context, either over a descriptor by way of DescriptorReader's
 * callbacks or over the caller's bytes without a copy, and then asks it for image handles.
 * readPrimaryMetadata serves both the plain metadata read and the summary, which uses only its
 * Exif groups. The reader or the bytes must outlive the context. Contexts and handles are held in
 * unique_ptr, so the early returns release them too.
 */
#include "core/image/heif_metadata.hpp"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/fs/regular_file.hpp"
#include "core/image/libraries.hpp"

namespace tavimond::image::detail {
namespace {

struct ContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;

// The result is null when libheif cannot allocate, so callers test it before use.
Context newContext() {
  initializeLibraries();
  return Context(heif_context_alloc());
}

// libheif reading an open descriptor at its own position, without moving the descriptor's.
struct DescriptorReader {
  int fd;
  std::int64_t size;
  std::int64_t position = 0;

  static std::int64_t getPosition(void* self) { return static_cast<DescriptorReader*>(self)->position; }
  static int read(void* data, std::size_t count, void* self) {
    auto* reader = static_cast<DescriptorReader*>(self);
    // seek keeps the position between 0 and the size, so the difference is not negative. A read is
    // done whole or not at all: at position 90 of 100, a request for 20 bytes fails and the
    // position stays at 90.
    if (reader->position < 0 || static_cast<std::uint64_t>(reader->size - reader->position) < count) return 1;
    const std::optional<std::string> bytes =
        fs::readExactlyAt(reader->fd, static_cast<std::uint64_t>(reader->position), count);
    if (!bytes) return 1;
    std::memcpy(data, bytes->data(), count);
    reader->position += static_cast<std::int64_t>(count);
    return 0;
  }
  static int seek(std::int64_t position, void* self) {
    auto* reader = static_cast<DescriptorReader*>(self);
    // The position just past the last byte is allowed; a read of one byte or more from there
    // fails.
    if (position < 0 || position > reader->size) return 1;
    reader->position = position;
    return 0;
  }
  // The size was fixed when the reader was made, so a target past it is answered at once as beyond
  // the end, with nothing to wait for.
  static heif_reader_grow_status waitForFileSize(std::int64_t target, void* self) {
    return target <= static_cast<DescriptorReader*>(self)->size ? heif_reader_grow_status_size_reached
                                                                : heif_reader_grow_status_size_beyond_eof;
  }
};

// The 1 is the version of libheif's reader interface, and the callbacks stand in the order of its
// struct's fields. Having static lifetime, the table outlasts the contexts that point to it.
constexpr heif_reader kDescriptorReader{1, &DescriptorReader::getPosition, &DescriptorReader::read,
                                        &DescriptorReader::seek, &DescriptorReader::waitForFileSize};

// A context over the open file; `reader` must outlive it.
Context contextOf(DescriptorReader& reader) {
  Context context = newContext();
  if (!context || heif_context_read_from_reader(context.get(), &kDescriptorReader, &reader, nullptr).code !=
                      heif_error_Ok)
    return nullptr;
  return context;
}
struct HandleRelease {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};

// Empty when libheif cannot deliver the block; for Exif, decodeExif then refuses it as too short.
std::vector<std::uint8_t> block(heif_image_handle* handle, heif_item_id id) {
  std::vector<std::uint8_t> bytes(heif_image_handle_get_metadata_size(handle, id));
  if (heif_image_handle_get_metadata(handle, id, bytes.data()).code != heif_error_Ok) bytes.clear();
  return bytes;
}

// The count and the list are asked for with the same type filter, so the vector has room for
// exactly the ids that libheif writes.
std::vector<heif_item_id> blockIds(heif_image_handle* handle, const char* type) {
  std::vector<heif_item_id> ids(
      static_cast<std::size_t>(heif_image_handle_get_number_of_metadata_blocks(handle, type)));
  if (!ids.empty())
    heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), static_cast<int>(ids.size()));
  return ids;
}

// An Exif block starts with the big-endian offset from after those four bytes to the TIFF header.
bool decodeExif(const std::vector<std::uint8_t>& bytes, Exiv2::ExifData& exif) {
  // Besides guarding the four reads, this keeps the subtraction in the next check from wrapping.
  if (bytes.size() < 4) return false;
  const std::uint32_t offset = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                               (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
  // With the offset bytes 00 00 00 06 followed by "Exif\0\0", the TIFF header starts at 4 + 6 =
  // 10. Comparing with size - 4 avoids a sum that could overflow where size_t has 32 bits.
  if (offset > bytes.size() - 4) return false;
  const std::size_t start = 4 + std::size_t{offset};
  Exiv2::ExifParser::decode(exif, bytes.data() + start, static_cast<std::uint32_t>(bytes.size() - start));
  return true;
}

// Exif and XMP of the primary image of an open context. A packet that does not parse is handed out as
// text in `unparsed` and leaves `xmp` empty.
bool readPrimaryMetadata(heif_context* context, Exiv2::ExifData& exif, Exiv2::XmpData& xmp,
                         std::string& unparsed) {
  heif_image_handle* primary = nullptr;
  if (heif_context_get_primary_image_handle(context, &primary).code != heif_error_Ok) return false;
  std::unique_ptr<heif_image_handle, HandleRelease> handle(primary);

  for (heif_item_id id : blockIds(handle.get(), "Exif"))
    if (!decodeExif(block(handle.get(), id), exif)) return false;
  for (heif_item_id id : blockIds(handle.get(), "mime")) {
    // HEIF keeps XMP as a "mime" item with this content type; mime items of other types are passed
    // over.
    if (std::strcmp(heif_image_handle_get_metadata_content_type(handle.get(), id), "application/rdf+xml") !=
        0)
      continue;
    const std::vector<std::uint8_t> packet = block(handle.get(), id);
    std::string text(packet.begin(), packet.end());
    // Taken once the packet has been read, and held to the end of this pass of the loop, so it
    // covers the decoding but not libheif's work.
    const auto lock = lockXmp();
    if (Exiv2::XmpParser::decode(xmp, text) != 0) {
      // A failed decode could leave properties behind, and a caller must not take these for the
      // whole packet.
      xmp.clear();
      unparsed = std::move(text);
    }
  }
  return true;
}

}  // namespace

bool readHeifMetadata(int fd, std::uint64_t size, Exiv2::ExifData& exif, Exiv2::XmpData& xmp,
                      std::string& unparsedXmp) {
  // Declared before the context because locals are destroyed in reverse order: the context, which
  // points to the reader, goes first.
  DescriptorReader reader{fd, static_cast<std::int64_t>(size)};
  Context context = contextOf(reader);
  return context && readPrimaryMetadata(context.get(), exif, xmp, unparsedXmp);
}

std::optional<ImageSize> heifStoredSize(int fd, std::uint64_t size) {
  DescriptorReader reader{fd, static_cast<std::int64_t>(size)};
  Context context = contextOf(reader);
  if (!context) return std::nullopt;
  heif_image_handle* primary = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok)
    return std::nullopt;
  std::unique_ptr<heif_image_handle, HandleRelease> handle(primary);
  // The ispe getters give the size before transformations, while the plain width and height
  // getters used in summarizeHeif give it after them.
  return ImageSize{heif_image_handle_get_ispe_width(handle.get()),
                   heif_image_handle_get_ispe_height(handle.get())};
}

std::optional<ContentSummary> summarizeHeif(std::string_view bytes) {
  Context context = newContext();
  if (!context ||
      heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr).code !=
          heif_error_Ok)
    return std::nullopt;
  ContentSummary summary;
  const int count = heif_context_get_number_of_top_level_images(context.get());
  // A negative count would become a huge size in the cast, so it is raised to 0.
  std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(count, 0)));
  heif_context_get_list_of_top_level_image_IDs(context.get(), ids.data(), count);
  for (heif_item_id id : ids) {
    heif_image_handle* raw = nullptr;
    // One image that cannot be opened fails the whole summary, since a partial list would look
    // like a file with fewer images.
    if (heif_context_get_image_handle(context.get(), id, &raw).code != heif_error_Ok) return std::nullopt;
    std::unique_ptr<heif_image_handle, HandleRelease> handle(raw);
    summary.images.push_back(
        {heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get())});
    // Alpha planes, depth maps, gain maps and mattes are all auxiliary images here.
    summary.secondaryImages +=
        static_cast<std::size_t>(heif_image_handle_get_number_of_auxiliary_images(handle.get(), 0));
  }
  Exiv2::ExifData exif;
  Exiv2::XmpData xmp;
  std::string unparsed;
  // A damaged Exif block fails the summary, but an XMP packet that does not parse does not.
  if (!readPrimaryMetadata(context.get(), exif, xmp, unparsed)) return std::nullopt;
  for (const Exiv2::Exifdatum& datum : exif) {
    const std::string group = datum.groupName();
    // exiv2 names the Exif sub-directory "Photo"; a file with only first-directory tags, group
    // "Image", leaves hasExif false.
    summary.hasExif = summary.hasExif || group == "Photo";
    summary.hasGps = summary.hasGps || group == "GPSInfo";
  }
  return summary;
}

}  // namespace tavimond::image::detail
