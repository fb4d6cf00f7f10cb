#pragma once

// The box structure of a HEIF still-image file, parsed far enough to find and replace its XMP item and
// to move every item's data safely. Plain data: parseHeic() fills it, the functions below read it, and
// writeXmp() (heic_xmp_writer.hpp) builds an edited copy. Anything the editor could not move without
// risk is refused by parseHeic() with HeicError::Kind::unsupported.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/photo/heic/box_io.hpp"

namespace tavimond::heic {

inline constexpr std::string_view xmpContentType = "application/rdf+xml";

struct ItemExtent {
  std::uint64_t index = 0;   // extent_index, kept as read
  std::uint64_t offset = 0;  // as stored, relative to the item's base offset
  std::uint64_t length = 0;
  std::uint64_t position = 0;  // base offset + offset: in the file (method 0) or in the idat data (method 1)
};

struct ItemLocation {
  std::uint32_t itemId = 0;
  std::uint8_t constructionMethod = 0;  // 0: file offsets, 1: offsets in the idat box
  std::uint64_t baseOffset = 0;
  std::vector<ItemExtent> extents;
};

struct ItemLocationTable {
  std::uint8_t version = 0;
  std::uint32_t flags = 0;
  unsigned offsetSize = 0, lengthSize = 0, baseOffsetSize = 0, indexSize = 0;
  std::vector<ItemLocation> items;
};

struct ItemInfoEntry {
  BoxHeader box;  // the whole infe box, copied unchanged when the file is rewritten
  std::uint32_t itemId = 0;
  FourCC itemType = 0;  // 0 for the old entry versions that carry no type
  std::string contentType;
  std::string contentEncoding;
};

struct ItemReference {
  FourCC type = 0;
  std::uint32_t fromItem = 0;
  std::vector<std::uint32_t> toItems;
};

struct HeicFile {
  std::string bytes;

  std::vector<BoxHeader> topBoxes;  // in file order
  std::size_t metaBox = 0;          // index into topBoxes
  std::uint32_t metaFlags = 0;
  std::vector<BoxHeader> metaChildren;
  std::size_t ilocChild = 0, iinfChild = 0;  // indexes into metaChildren
  std::optional<std::size_t> irefChild, idatChild;

  std::uint32_t primaryItem = 0;
  ItemLocationTable locations;
  std::uint8_t iinfVersion = 0;
  std::uint32_t iinfFlags = 0;
  std::vector<ItemInfoEntry> items;
  std::uint8_t irefVersion = 0;
  std::uint32_t irefFlags = 0;
  std::vector<ItemReference> references;
  std::uint32_t largestId = 0;  // the largest item, entity or group identifier the file uses
};

// Parses `bytes` (taking ownership); throws HeicError. Checks every size and offset, and refuses
// (unsupported) what writeXmp could not move safely: a movie or unknown top-level box, external data
// references, construction methods other than file and idat offsets, extents of zero length.
HeicFile parseHeic(std::string bytes);

// The top-level data box (not meta or ftyp) whose content holds [position, position + length).
std::optional<std::size_t> dataBoxHolding(const HeicFile& file, std::uint64_t position, std::uint64_t length);

const ItemLocation* findLocation(const HeicFile& file, std::uint32_t itemId);

// The item's data, its extents joined in order; throws HeicError when it has no location.
std::string itemPayload(const HeicFile& file, std::uint32_t itemId);

// The primary image's XMP item (a 'mime' item of type application/rdf+xml that describes it, or the
// file's only one when that describes no image in particular); none when there is none, also when the
// only packets describe other images. Two for the primary image, or an encoded (compressed) packet,
// are refused as unsupported.
std::optional<std::uint32_t> findXmpItem(const HeicFile& file);

// The XMP packet, or none.
std::optional<std::string> readXmp(const HeicFile& file);

}  // namespace tavimond::heic
