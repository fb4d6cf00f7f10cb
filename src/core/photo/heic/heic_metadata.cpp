#include "core/photo/heic/heic_metadata.hpp"

#include <algorithm>

#include "core/image/exif_description.hpp"
#include "core/photo/heic/heic_error.hpp"
#include "core/photo/heic/heic_file.hpp"
#include "core/photo/heic/heic_xmp_writer.hpp"

namespace tavimond::heic {
namespace {

constexpr std::string_view kPacketWithoutProperties =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>"
    "</x:xmpmeta><?xpacket end=\"w\"?>";

bool describesPrimary(const HeicFile& file, std::uint32_t itemId) {
  return std::any_of(file.references.begin(), file.references.end(), [&](const ItemReference& ref) {
    return ref.type == fourcc("cdsc") && ref.fromItem == itemId &&
           std::find(ref.toItems.begin(), ref.toItems.end(), file.primaryItem) != ref.toItems.end();
  });
}

// The item's bytes are its own: no other item's extents reach into them.
bool ownsItsBytes(const HeicFile& file, const ItemLocation& location) {
  for (const ItemLocation& other : file.locations.items) {
    if (other.itemId == location.itemId || other.constructionMethod != location.constructionMethod) continue;
    for (const ItemExtent& a : location.extents)
      for (const ItemExtent& b : other.extents)
        if (a.position < b.position + b.length && b.position < a.position + a.length) return false;
  }
  return true;
}

}  // namespace

void keepDescriptionInStep(HeicFile& file, const image::MetadataEdit& edit) {
  for (const ItemInfoEntry& item : file.items) {
    if (item.itemType != fourcc("Exif") || !describesPrimary(file, item.itemId)) continue;
    const ItemLocation* location = findLocation(file, item.itemId);
    if (location == nullptr || !ownsItsBytes(file, *location)) continue;
    std::string payload = itemPayload(file, item.itemId);
    // The block starts with the offset, from after these four bytes, of its TIFF header.
    if (payload.size() < 4) continue;
    ByteReader header(payload, 0, 4);
    const std::uint64_t tiffAt = checkedAdd(4, header.u32());
    if (tiffAt > payload.size()) continue;
    const std::size_t room = payload.size() - tiffAt;
    const std::optional<std::string> tiff =
        image::editImageDescription(std::string_view(payload).substr(tiffAt), edit, room);
    if (!tiff || tiff->size() != room) continue;
    payload.replace(tiffAt, room, *tiff);
    const std::uint64_t base =
        location->constructionMethod == 1 ? file.metaChildren[*file.idatChild].contentStart() : 0;
    std::size_t done = 0;
    for (const ItemExtent& extent : location->extents) {
      file.bytes.replace(base + extent.position, extent.length, payload, done, extent.length);
      done += extent.length;
    }
  }
}

bool embedHeicMetadata(const image::Source& source, const image::MetadataEdit& edit,
                       const image::ByteSink& out) {
  if (image::isEmpty(edit)) return out(source.bytes());
  try {
    HeicFile file = parseHeic(std::string(source.bytes()));
    keepDescriptionInStep(file, edit);
    const std::optional<std::string> existing = readXmp(file);
    const std::optional<std::string> packet = image::mergeXmpPacket(existing.value_or(std::string()), edit);
    if (!packet) return false;
    if (!packet->empty()) return out(writeXmp(file, *packet));
    // Nothing left to say in XMP: a file without an XMP item gets none, and an item keeps a packet
    // without properties (an item's data is never empty: an extent of length 0 runs to the end).
    return existing ? out(writeXmp(file, kPacketWithoutProperties)) : out(file.bytes);
  } catch (const image::DamagedFile&) {
    throw;
  } catch (const HeicError&) {
    throw;                           // the photo writer words it by its kind
  } catch (const std::exception&) {  // no memory for the copy
    return false;
  }
}

}  // namespace tavimond::heic
