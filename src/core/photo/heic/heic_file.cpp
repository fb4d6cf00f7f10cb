/*
 * Turns the bytes of a HEIF file into a HeicFile and answers questions about the result. parseHeic
 * lists the top-level boxes first, then reads the children of the meta box, and last checks the
 * item extents against both, so the three steps cannot change places. The helpers share one
 * HeicFile, filling it as they go and raising largestId for the item and group identifiers they
 * meet. The lookups at the end expect a file that passed these checks and do not repeat them.
 */
#include "core/photo/heic/heic_file.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>

#include "core/photo/heic/heic_error.hpp"

namespace tavimond::heic {
namespace {

struct FullBoxHead {
  std::uint8_t version;
  std::uint32_t flags;
};

// Splits one big-endian word: the top byte is the version, the low 24 bits the flags, so
// 0x02000001 gives version 2 and flags 1. It moves the reader on by four bytes and so must be the
// first read of a full box's content.
FullBoxHead readFullBoxHead(ByteReader& in) {
  const std::uint32_t word = in.u32();
  return {std::uint8_t(word >> 24), word & 0xffffff};
}

// The reader ends where the box ends, so a count too large for its box fails as malformed instead
// of running on into the next box. It looks into file.bytes, which must stay in place and
// unchanged while the reader is in use.
ByteReader contentReader(const HeicFile& file, const BoxHeader& box) {
  return ByteReader(file.bytes, box.contentStart(), box.end());
}

void noteId(HeicFile& file, std::uint32_t id) { file.largestId = std::max(file.largestId, id); }

void checkFileType(const HeicFile& file) {
  // The emptiness test must come first, because front() on an empty vector is undefined.
  if (file.topBoxes.empty() || file.topBoxes.front().type != fourcc("ftyp")) {
    failMalformed("the file does not start with a file type box");
  }
  // The brands (HEIC or another HEIF) are the caller's to judge; here only the box's shape counts.
  ByteReader in = contentReader(file, file.topBoxes.front());
  // The skip is itself the check: content shorter than 8 bytes makes it throw.
  in.skip(8);  // major brand, minor version
}

void parseTopLevel(HeicFile& file) {
  file.topBoxes = readBoxes(file.bytes, 0, file.bytes.size(), true);
  checkFileType(file);
  // An index, unlike a pointer, stays right when the HeicFile is copied or moved. The optional
  // tells "not found yet" from a valid index.
  std::optional<std::size_t> meta;
  for (std::size_t i = 0; i < file.topBoxes.size(); ++i) {
    const FourCC type = file.topBoxes[i].type;
    if (type == fourcc("meta")) {
      if (meta) failMalformed("more than one top-level meta box");
      meta = i;
    } else if (type == fourcc("ftyp")) {
      // checkFileType has already shown that box 0 is the file type box, so one at any other index
      // is a second.
      if (i != 0) failMalformed("a second file type box");
    } else if (type != fourcc("mdat") && type != fourcc("free") && type != fourcc("skip")) {
      // A movie box or any box we do not know may hold offsets into the file that moving data breaks.
      failUnsupported("top-level box '" + fourccText(type) + "'");
    }
  }
  if (!meta) failMalformed("no top-level meta box");
  file.metaBox = *meta;
}

void parseHandler(const HeicFile& file, const BoxHeader& box) {
  ByteReader in = contentReader(file, box);
  readFullBoxHead(in);
  in.u32();  // pre_defined
  if (in.u32() != fourcc("pict")) failUnsupported("the meta box does not describe pictures");
}

void parsePrimaryItem(HeicFile& file, const BoxHeader& box) {
  ByteReader in = contentReader(file, box);
  const FullBoxHead head = readFullBoxHead(in);
  file.primaryItem = head.version == 0 ? in.u16() : in.u32();
  noteId(file, file.primaryItem);
}

// Size 0 means the field is absent: uN then consumes nothing and yields 0.
bool validFieldSize(unsigned size) { return size == 0 || size == 4 || size == 8; }

void parseLocations(HeicFile& file, const BoxHeader& box) {
  ByteReader in = contentReader(file, box);
  const FullBoxHead head = readFullBoxHead(in);
  ItemLocationTable& table = file.locations;
  // Tested before anything else is read, since the version decides the width and presence of the
  // fields that follow.
  if (head.version > 2) failUnsupported("item location box version " + std::to_string(head.version));
  table.version = head.version;
  table.flags = head.flags;
  // Each of these two bytes packs two field sizes, high half first. For example 0x44 then 0x40
  // gives 4-byte offsets, lengths and base offsets, and no extent index.
  const std::uint8_t sizes = in.u8();
  table.offsetSize = sizes >> 4;
  table.lengthSize = sizes & 0xf;
  const std::uint8_t more = in.u8();
  table.baseOffsetSize = more >> 4;
  // Version 0 has no index size, so the low half is ignored there and the index read below takes
  // no bytes.
  table.indexSize = head.version >= 1 ? (more & 0xf) : 0;
  if (!validFieldSize(table.offsetSize) || !validFieldSize(table.lengthSize) ||
      !validFieldSize(table.baseOffsetSize) || !validFieldSize(table.indexSize)) {
    failMalformed("item location field size other than 0, 4 or 8");
  }
  // The count is not used to reserve memory. A false, huge count therefore just runs out of box
  // content and fails in the reader.
  const std::uint32_t count = head.version < 2 ? in.u16() : in.u32();
  std::set<std::uint32_t> seen;
  for (std::uint32_t i = 0; i < count; ++i) {
    ItemLocation item;
    item.itemId = head.version < 2 ? in.u16() : in.u32();
    // findLocation returns the first match, so item ids must be unique in the table.
    if (!seen.insert(item.itemId).second) failMalformed("an item located twice");
    noteId(file, item.itemId);
    // The method is the low 4 bits of a 16-bit field. Version 0 lacks the field and keeps the
    // default 0, file offsets.
    if (head.version >= 1) item.constructionMethod = std::uint8_t(in.u16() & 0xf);
    if (item.constructionMethod > 1) {
      failUnsupported("construction method " + std::to_string(item.constructionMethod));
    }
    // Data reference index 0 means this same file.
    if (in.u16() != 0) failUnsupported("item data in another file");
    item.baseOffset = in.uN(table.baseOffsetSize);
    const std::uint16_t extentCount = in.u16();
    for (std::uint16_t e = 0; e < extentCount; ++e) {
      ItemExtent extent;
      extent.index = in.uN(table.indexSize);
      extent.offset = in.uN(table.offsetSize);
      extent.length = in.uN(table.lengthSize);
      // With a length field size of 0 each length reads as 0, so such a table is refused here as
      // soon as an item has an extent.
      if (extent.length == 0) failUnsupported("an extent that runs to the end of its data");
      // A base offset of 1000 and an offset of 24 give position 1024.
      extent.position = checkedAdd(item.baseOffset, extent.offset);
      // The sum is dropped; the call is made only to fail when the extent's end does not fit in 64
      // bits. checkExtents relies on this when it adds the same two values plainly.
      checkedAdd(extent.position, extent.length);
      item.extents.push_back(extent);
    }
    table.items.push_back(std::move(item));
  }
}

void parseItemInfo(HeicFile& file, const BoxHeader& box) {
  ByteReader in = contentReader(file, box);
  const FullBoxHead head = readFullBoxHead(in);
  file.iinfVersion = head.version;
  file.iinfFlags = head.flags;
  const std::uint32_t count = head.version == 0 ? in.u16() : in.u32();
  // The entries begin right after the count, so reading the count at the wrong width would shift
  // every box header that follows.
  const std::vector<BoxHeader> entries = readBoxes(file.bytes, in.position(), in.end(), false);
  if (entries.size() != count) failMalformed("item info count differs from its entries");
  std::set<std::uint32_t> seen;
  for (const BoxHeader& entryBox : entries) {
    if (entryBox.type != fourcc("infe"))
      failMalformed("item info holds a '" + fourccText(entryBox.type) + "'");
    ByteReader entry = contentReader(file, entryBox);
    const FullBoxHead entryHead = readFullBoxHead(entry);
    ItemInfoEntry info;
    info.box = entryBox;
    if (entryHead.version > 3)
      failUnsupported("item info entry version " + std::to_string(entryHead.version));
    info.itemId = entryHead.version == 3 ? entry.u32() : entry.u16();
    entry.u16();  // protection index
    // Versions 0 and 1 keep itemType 0, so findXmpItem never takes such an entry for a packet.
    if (entryHead.version >= 2) {
      info.itemType = entry.u32();
      entry.cString();  // item name
      if (info.itemType == fourcc("mime")) {
        info.contentType = entry.cString();
        // The encoding is optional: when the box ends after the content type it stays empty, which
        // findXmpItem treats as not encoded.
        if (!entry.atEnd()) info.contentEncoding = entry.cString();
      }
    }
    if (!seen.insert(info.itemId).second) failMalformed("two item info entries for one item");
    noteId(file, info.itemId);
    file.items.push_back(std::move(info));
  }
}

// Each child box is one reference: its box type is the kind of reference, and its content is the
// source id, a count and the target ids. The outer box's version sets the width of the ids: 16
// bits for version 0, 32 for version 1.
void parseReferences(HeicFile& file, const BoxHeader& box) {
  ByteReader in = contentReader(file, box);
  const FullBoxHead head = readFullBoxHead(in);
  if (head.version > 1) failUnsupported("item reference box version " + std::to_string(head.version));
  file.irefVersion = head.version;
  file.irefFlags = head.flags;
  for (const BoxHeader& refBox : readBoxes(file.bytes, in.position(), in.end(), false)) {
    // The real type of a 'uuid' box is its 16-byte user type, which ItemReference has no field
    // for.
    if (refBox.type == fourcc("uuid")) failUnsupported("an extended item reference");
    ByteReader ref = contentReader(file, refBox);
    ItemReference reference;
    reference.type = refBox.type;
    reference.fromItem = head.version == 0 ? ref.u16() : ref.u32();
    noteId(file, reference.fromItem);
    const std::uint16_t count = ref.u16();
    for (std::uint16_t i = 0; i < count; ++i) {
      reference.toItems.push_back(head.version == 0 ? ref.u16() : ref.u32());
      noteId(file, reference.toItems.back());
    }
    // Count and box size must agree: in version 0, two targets take exactly 2 + 2 + 4 = 8 bytes.
    if (!ref.atEnd()) failMalformed("bytes after an item reference");
    file.references.push_back(std::move(reference));
  }
}

// Item properties and groups are copied unchanged; they are read only for the identifiers they use, so
// that a new item never takes one of them.
void noteAssociationIds(HeicFile& file, const BoxHeader& box) {
  for (const BoxHeader& child : readBoxes(file.bytes, box.contentStart(), box.end(), false)) {
    if (child.type != fourcc("ipma")) continue;
    ByteReader in = contentReader(file, child);
    const FullBoxHead head = readFullBoxHead(in);
    const std::uint32_t count = in.u32();
    for (std::uint32_t i = 0; i < count; ++i) {
      noteId(file, head.version < 1 ? in.u16() : in.u32());
      const std::uint8_t associations = in.u8();
      // Flag bit 0 widens each association from one byte to two, so 3 associations skip 6 bytes
      // with it and 3 without. A wrong step here would make the next item id garbage.
      in.skip(std::uint64_t(associations) * ((head.flags & 1) ? 2 : 1));
    }
  }
}

// Each group starts with its own id, a count and that many 32-bit entity ids. Group and entity ids
// go into the same maximum as item ids; bytes after the list are not read.
void noteGroupIds(HeicFile& file, const BoxHeader& box) {
  for (const BoxHeader& group : readBoxes(file.bytes, box.contentStart(), box.end(), false)) {
    ByteReader in = contentReader(file, group);
    readFullBoxHead(in);
    noteId(file, in.u32());
    const std::uint32_t count = in.u32();
    for (std::uint32_t i = 0; i < count; ++i) noteId(file, in.u32());
  }
}

// The first pass records where the children lie and the second parses them, so their order in the
// file does not matter and a missing required box is reported before any child is read.
void parseMeta(HeicFile& file) {
  const BoxHeader& meta = file.topBoxes[file.metaBox];
  ByteReader in = contentReader(file, meta);
  const FullBoxHead head = readFullBoxHead(in);
  if (head.version != 0) failUnsupported("meta box version " + std::to_string(head.version));
  file.metaFlags = head.flags;
  // Starts after the version and flags word; starting at the content itself would take that word
  // for a box size.
  file.metaChildren = readBoxes(file.bytes, in.position(), meta.end(), false);

  std::set<FourCC> seen;
  std::optional<std::size_t> hdlr, pitm, iloc, iinf;
  for (std::size_t i = 0; i < file.metaChildren.size(); ++i) {
    const BoxHeader& child = file.metaChildren[i];
    const FourCC type = child.type;
    // These types may occur once at most. Other children may repeat and are kept in metaChildren
    // without being parsed.
    const bool single = type == fourcc("hdlr") || type == fourcc("pitm") || type == fourcc("iloc") ||
                        type == fourcc("iinf") || type == fourcc("iref") || type == fourcc("idat") ||
                        type == fourcc("iprp") || type == fourcc("grpl");
    if (single && !seen.insert(type).second) failMalformed("two '" + fourccText(type) + "' boxes in meta");
    if (type == fourcc("hdlr")) hdlr = i;
    if (type == fourcc("pitm")) pitm = i;
    if (type == fourcc("iloc")) iloc = i;
    if (type == fourcc("iinf")) iinf = i;
    if (type == fourcc("iref")) file.irefChild = i;
    if (type == fourcc("idat")) file.idatChild = i;
  }
  if (!hdlr || !pitm || !iloc || !iinf)
    failMalformed("meta lacks its handler, primary item, locations or item info");
  file.ilocChild = *iloc;
  file.iinfChild = *iinf;

  parseHandler(file, file.metaChildren[*hdlr]);
  parsePrimaryItem(file, file.metaChildren[*pitm]);
  parseLocations(file, file.metaChildren[*iloc]);
  parseItemInfo(file, file.metaChildren[*iinf]);
  if (file.irefChild) parseReferences(file, file.metaChildren[*file.irefChild]);
  for (const BoxHeader& child : file.metaChildren) {
    if (child.type == fourcc("iprp")) noteAssociationIds(file, child);
    if (child.type == fourcc("grpl")) noteGroupIds(file, child);
  }
}

// Every extent must lie inside data that the editor moves as a whole: for file offsets, the content of
// one top-level box other than meta and ftyp; for idat offsets, the idat data.
void checkExtents(const HeicFile& file) {
  const BoxHeader* idat = file.idatChild ? &file.metaChildren[*file.idatChild] : nullptr;
  for (const ItemLocation& item : file.locations.items) {
    // Stands outside the extent loop so that it also covers an item without extents: itemPayload
    // dereferences idatChild for method 1 with no test of its own.
    if (item.constructionMethod == 1 && !idat) failMalformed("item data in an idat box the file lacks");
    for (const ItemExtent& extent : item.extents) {
      if (item.constructionMethod == 1) {
        // Positions of method 1 count from the start of the idat content. With 100 bytes there, an
        // extent at 90 may be 10 bytes long but not 11.
        if (extent.position + extent.length > idat->contentSize())
          failMalformed("an extent outside the idat box");
        continue;
      }
      // The whole extent must lie in one box. One that runs from a data box into the next is
      // refused even though its bytes exist.
      if (!dataBoxHolding(file, extent.position, extent.length))
        failUnsupported("an extent outside the data boxes");
    }
  }
}

}  // namespace

HeicFile parseHeic(std::string bytes) {
  HeicFile file;
  // The box headers and extents hold offsets into these bytes, so a later change in place must
  // keep each piece's length.
  file.bytes = std::move(bytes);
  parseTopLevel(file);
  parseMeta(file);
  checkExtents(file);
  return file;
}

std::optional<std::size_t> dataBoxHolding(const HeicFile& file, std::uint64_t position,
                                          std::uint64_t length) {
  // Top-level boxes tile the file in order, so the candidate is the last one starting at or before it.
  const auto after =
      std::upper_bound(file.topBoxes.begin(), file.topBoxes.end(), position,
                       [](std::uint64_t pos, const BoxHeader& box) { return pos < box.start; });
  if (after == file.topBoxes.begin()) return std::nullopt;
  const BoxHeader& box = *(after - 1);
  if (box.type == fourcc("meta") || box.type == fourcc("ftyp")) return std::nullopt;
  // Subtracting from the box's end avoids a sum that could wrap, and the test before it keeps the
  // subtraction from going below zero. A position inside the box header does not count as data.
  if (position < box.contentStart() || position > box.end() || length > box.end() - position)
    return std::nullopt;
  return std::size_t(after - 1 - file.topBoxes.begin());
}

// The pointer leads into file.locations, so it is valid only while that table is unchanged; null
// means the item has no location entry.
const ItemLocation* findLocation(const HeicFile& file, std::uint32_t itemId) {
  for (const ItemLocation& item : file.locations.items) {
    if (item.itemId == itemId) return &item;
  }
  return nullptr;
}

std::string itemPayload(const HeicFile& file, std::uint32_t itemId) {
  const ItemLocation* item = findLocation(file, itemId);
  if (!item) failMalformed("item " + std::to_string(itemId) + " has no location");
  std::uint64_t base = 0;
  // Method 1 positions are relative to the idat content, so its start is added to reach an offset
  // in the file.
  if (item->constructionMethod == 1) base = file.metaChildren[*file.idatChild].contentStart();
  std::uint64_t total = 0;
  for (const ItemExtent& extent : item->extents) {
    total = checkedAdd(total, extent.length);
    // Overlapping extents could otherwise make a small file claim an enormous item.
    if (total > file.bytes.size()) failMalformed("an item larger than its file");
  }
  std::string payload;
  // Reserved only once the total is known to be no larger than the file.
  payload.reserve(total);
  for (const ItemExtent& extent : item->extents) {
    payload.append(file.bytes, base + extent.position, extent.length);
  }
  return payload;
}

std::optional<std::uint32_t> findXmpItem(const HeicFile& file) {
  std::vector<const ItemInfoEntry*> candidates;
  for (const ItemInfoEntry& item : file.items) {
    if (item.itemType == fourcc("mime") && item.contentType == xmpContentType) candidates.push_back(&item);
  }
  // The packet is the source of a 'cdsc' reference and the images are its targets. With
  // onlyPrimary the primary item must be among the targets; without it, any 'cdsc' reference from
  // the packet counts.
  const auto describes = [&](const ItemInfoEntry* item, bool onlyPrimary) {
    return std::any_of(file.references.begin(), file.references.end(), [&](const ItemReference& ref) {
      return ref.type == fourcc("cdsc") && ref.fromItem == item->itemId &&
             (!onlyPrimary ||
              std::find(ref.toItems.begin(), ref.toItems.end(), file.primaryItem) != ref.toItems.end());
    });
  };
  // The primary image's packet is the one that describes it; a lone packet that describes nothing in
  // particular counts as the file's. A packet of another image only is not the primary image's.
  std::vector<const ItemInfoEntry*> primary;
  std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(primary),
               [&](const ItemInfoEntry* item) { return describes(item, true); });
  // The fallback needs exactly one candidate: two packets that describe nothing leave the list
  // empty, and the result is none rather than a guess.
  if (primary.empty() && candidates.size() == 1 && !describes(candidates.front(), false))
    primary = candidates;
  if (primary.size() > 1) failUnsupported("no single XMP item for the primary image");
  if (primary.empty()) return std::nullopt;
  // Checked only for the chosen packet, so an encoded packet of another image does not stop the
  // edit.
  if (!primary.front()->contentEncoding.empty()) {
    failUnsupported("XMP stored with content encoding '" + primary.front()->contentEncoding + "'");
  }
  return primary.front()->itemId;
}

std::optional<std::string> readXmp(const HeicFile& file) {
  const std::optional<std::uint32_t> item = findXmpItem(file);
  if (!item) return std::nullopt;
  return itemPayload(file, *item);
}

}  // namespace tavimond::heic
