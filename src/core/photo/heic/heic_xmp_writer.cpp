/*
 * Rebuilds a HEIC file around a new XMP packet. writeXmp makes an XmpEdit, whose constructor marks
 * the old packet's bytes as Cuts and refuses a file where another item uses them. build() then
 * repeats layout(), which gives the top-level boxes their new starts, and buildMeta(), which
 * writes offsets based on those starts, until the size of meta equals the size assumed. assemble()
 * joins the pieces from that last layout, and checkEdit() parses the result and compares it with
 * the source. Positions count from the idat content for construction method 1 and from the start
 * of the file otherwise, hence two Cuts.
 */
#include "core/photo/heic/heic_xmp_writer.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

#include "core/photo/heic/heic_error.hpp"

namespace tavimond::heic {
namespace {

constexpr std::uint64_t max16 = 0xffff;
constexpr std::uint64_t max32 = 0xffffffff;

// Byte ranges taken out of one address space (the file, or the idat data): sorted, disjoint.
class Cuts {
 public:
  // Only collects. The lookups below need sorted ranges and a filled prefix_, so seal() must run
  // after the last add() and before the first lookup.
  void add(std::uint64_t begin, std::uint64_t length) { ranges_.push_back({begin, begin + length}); }

  // Sorts the ranges; fails when two overlap, since the same bytes cannot be taken out twice.
  void seal() {
    std::sort(ranges_.begin(), ranges_.end(),
              [](const Range& a, const Range& b) { return a.begin < b.begin; });
    // prefix_[i] is the total length of the first i ranges: [10, 20) and [30, 35) give 0, 10, 15.
    prefix_.assign(1, 0);
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
      // Ends are exclusive, so ranges that merely touch, such as [10, 20) and [20, 25), pass.
      if (i > 0 && ranges_[i].begin < ranges_[i - 1].end) failUnsupported("XMP extents that overlap");
      prefix_.push_back(prefix_.back() + (ranges_[i].end - ranges_[i].begin));
    }
  }

  bool empty() const { return ranges_.empty(); }

  // Bytes taken out before `position` (ranges that end at or before it).
  std::uint64_t before(std::uint64_t position) const {
    // Disjoint ranges sorted by begin are sorted by end too, which this search relies on. The
    // index found is the number of ranges that lie wholly before position: with [10, 20) and [30,
    // 35), position 30 gives index 1 and 10 bytes, position 35 gives index 2 and 15 bytes.
    const auto it = std::upper_bound(ranges_.begin(), ranges_.end(), position,
                                     [](std::uint64_t pos, const Range& r) { return pos < r.end; });
    return prefix_[std::size_t(it - ranges_.begin())];
  }

  // Bytes taken out of [begin, end); the ranges never straddle a box, so whole ranges count.
  std::uint64_t within(std::uint64_t begin, std::uint64_t end) const { return before(end) - before(begin); }

  bool overlaps(std::uint64_t begin, std::uint64_t length) const {
    const auto it = std::upper_bound(ranges_.begin(), ranges_.end(), begin,
                                     [](std::uint64_t pos, const Range& r) { return pos < r.end; });
    // Testing one range is enough: if the first range that ends after begin starts at or past the
    // end of the span, so do all later ones.
    return it != ranges_.end() && it->begin < begin + length;
  }

  // Appends bytes[begin, end) of `source` without the cut ranges.
  void copyKept(std::string& out, std::string_view source, std::uint64_t begin, std::uint64_t end) const {
    // pos is the first byte not yet handled. Cutting [2, 4) from "abcdef" appends "ab", moves pos
    // to 4, then appends "ef". A range that crossed begin would make r.begin - pos wrap around, so
    // callers pass the whole content of a box.
    std::uint64_t pos = begin;
    for (const Range& r : ranges_) {
      if (r.end <= begin || r.begin >= end) continue;
      out.append(source.substr(pos, r.begin - pos));
      pos = r.end;
    }
    out.append(source.substr(pos, end - pos));
  }

 private:
  struct Range {
    std::uint64_t begin, end;
  };
  std::vector<Range> ranges_;
  std::vector<std::uint64_t> prefix_{0};
};

// Bytes an iloc field needs for the value. Zero needs no field at all, 4294967295 still fits in 4
// bytes, and 4294967296 takes 8.
unsigned widthFor(std::uint64_t value) { return value == 0 ? 0 : value <= max32 ? 4 : 8; }

// Where one top-level box lands in the new file, in the same order as topBoxes. For the meta box
// only start is filled in, because its size is still being worked out.
struct PlacedBox {
  bool dropped = false;
  bool newHeader = false;
  std::uint64_t start = 0;
  std::uint64_t headerSize = 0;
  std::uint64_t contentSize = 0;
};

class XmpEdit {
 public:
  // Keeps a reference and a view, so the file and the packet must outlive this object.
  XmpEdit(const HeicFile& file, std::string_view packet) : file_(file), packet_(packet) {
    const std::optional<std::uint32_t> existing = findXmpItem(file);
    replacing_ = existing.has_value();
    if (replacing_) {
      xmpId_ = *existing;
      collectOldXmp();
    } else {
      // Adding 1 to the largest 32-bit value would wrap to 0 instead of giving a new identifier.
      if (file.largestId == std::numeric_limits<std::uint32_t>::max())
        failUnsupported("no free item identifier");
      xmpId_ = file.largestId + 1;
    }
    // Sealing comes after all cuts are collected and before the overlap check, which searches the
    // sorted ranges.
    fileCuts_.seal();
    idatCuts_.seal();
    checkNothingElseIsCut();
  }

  std::string build() {
    std::uint64_t metaSize = file_.topBoxes[file_.metaBox].size;
    // Offsets inside meta depend on where the data lands after meta, which depends on meta's size. Only
    // a field that must widen past 4 GiB changes meta's size between rounds, so this settles in a round
    // or two; a file that keeps flipping at that boundary is refused.
    for (int round = 0; round < 8; ++round) {
      // If the old meta has 400 bytes and the rebuilt one 480, the first round's offsets are wrong
      // by 80. The second round lays out with 480, gets 480 back, and its offsets and placed_ then
      // agree with what assemble() writes.
      layout(metaSize);
      std::string meta = buildMeta();
      if (meta.size() == metaSize) return assemble(meta);
      metaSize = meta.size();
    }
    failUnsupported("item locations do not settle");
  }

 private:
  void collectOldXmp() {
    const ItemLocation* old = findLocation(file_, xmpId_);
    if (!old) failMalformed("the XMP item has no location");
    for (const ItemExtent& extent : old->extents) {
      (old->constructionMethod == 1 ? idatCuts_ : fileCuts_).add(extent.position, extent.length);
    }
  }

  void checkNothingElseIsCut() const {
    for (const ItemLocation& item : file_.locations.items) {
      // The old XMP item lies on its own cuts by definition. Any other item that touches them
      // would lose data, so the edit is refused.
      if (item.itemId == xmpId_) continue;
      const Cuts& cuts = item.constructionMethod == 1 ? idatCuts_ : fileCuts_;
      for (const ItemExtent& extent : item.extents) {
        if (cuts.overlaps(extent.position, extent.length))
          failUnsupported("XMP data shared with another item");
      }
    }
  }

  void layout(std::uint64_t metaSize) {
    placed_.assign(file_.topBoxes.size(), {});
    std::uint64_t pos = 0;
    for (std::size_t i = 0; i < file_.topBoxes.size(); ++i) {
      const BoxHeader& box = file_.topBoxes[i];
      PlacedBox& p = placed_[i];
      p.start = pos;
      if (i == file_.metaBox) {
        // The assumed size is used here, so boxes after meta move by the difference between the
        // new and the old size.
        pos = checkedAdd(pos, metaSize);
        continue;
      }
      // For a box with 1000 bytes of content of which 300 are cut, 700 remain. Boxes without old
      // XMP get a cut of 0 and can be copied whole.
      const std::uint64_t cut = fileCuts_.within(box.contentStart(), box.end());
      p.contentSize = box.contentSize() - cut;
      // An mdat that held nothing but the old packet goes with it, so repeated saves do not pile up boxes.
      if (cut > 0 && p.contentSize == 0 && box.type == fourcc("mdat")) {
        // pos stays where it is, so the next box takes this place. An mdat that was already empty
        // has a cut of 0 and is kept.
        p.dropped = true;
        continue;
      }
      // A box that ran "to the end of the file" no longer does once the new packet follows it.
      p.newHeader = cut > 0 || box.sizeToEnd;
      // The new header is sized from the remaining content and may differ in length from the old
      // one, so item positions must be computed with this size.
      p.headerSize = p.newHeader ? boxHeaderSize(p.contentSize) : box.headerSize;
      pos = checkedAdd(pos, checkedAdd(p.headerSize, p.contentSize));
    }
    // The packet's own mdat comes last, so its data starts right after the other boxes and that
    // header.
    xmpDataStart_ = checkedAdd(pos, boxHeaderSize(packet_.size()));
  }

  std::uint64_t newFilePosition(std::uint64_t position, std::uint64_t length) const {
    const std::size_t i = *dataBoxHolding(file_, position, length);  // checked when parsed
    const BoxHeader& box = file_.topBoxes[i];
    // Only cuts between the start of this box's content and position matter here, as earlier boxes
    // are already counted in start. With content at 1000, a cut of [1100, 1300) and position 1500,
    // the offset is 500 - 200 = 300. Needs placed_ from the current layout().
    const std::uint64_t offsetInContent =
        position - box.contentStart() - fileCuts_.within(box.contentStart(), position);
    return placed_[i].start + placed_[i].headerSize + offsetInContent;
  }

  // The new location of one item: each extent at its new place. Base offsets are folded into the
  // extent offsets: the meaning is the same, and readers that ignore base offsets (exiv2 0.27) can then
  // find the Exif and XMP items.
  void moveItem(ItemLocation& item) const {
    item.baseOffset = 0;
    for (ItemExtent& extent : item.extents) {
      // Idat positions are relative to the idat content, so they change only by the bytes cut
      // before them, wherever meta or idat moves.
      extent.position = item.constructionMethod == 1 ? extent.position - idatCuts_.before(extent.position)
                                                     : newFilePosition(extent.position, extent.length);
      extent.offset = extent.position;
    }
  }

  ItemLocation newXmpLocation() const {
    ItemLocation item;
    item.itemId = xmpId_;
    item.constructionMethod = 0;
    // Position and offset are the same number because the base offset is 0.
    item.extents.push_back({0, xmpDataStart_, packet_.size(), xmpDataStart_});
    return item;
  }

  std::string buildLocations() const {
    // Works on a copy, because build() may call this again with another layout and must start from
    // the original positions.
    ItemLocationTable table = file_.locations;
    for (ItemLocation& item : table.items) {
      if (item.itemId == xmpId_) {
        item = newXmpLocation();
      } else {
        moveItem(item);
      }
    }
    if (!replacing_) table.items.push_back(newXmpLocation());

    // Keep the file's field sizes and version; widen only what a value no longer fits in.
    table.baseOffsetSize = 0;
    std::uint64_t largestId = 0;
    for (const ItemLocation& item : table.items) {
      largestId = std::max<std::uint64_t>(largestId, item.itemId);
      for (const ItemExtent& extent : item.extents) {
        // One width serves the whole table. A single offset of 4294967296 raises a 4-byte field to
        // 8 for every extent, which grows meta and makes build() go round again.
        table.offsetSize = std::max(table.offsetSize, widthFor(extent.offset));
        table.lengthSize = std::max(table.lengthSize, widthFor(extent.length));
      }
    }
    // Versions 0 and 1 store identifiers and the item count in 16 bits; version 2 has 32 bits for
    // both.
    if (largestId > max16 || table.items.size() > max16) table.version = 2;
    if (table.items.size() > max32) failUnsupported("too many items");

    ByteWriter body;
    // Two widths share one byte, 4 bits each: 4 and 4 give 0x44.
    body.u8(std::uint8_t(table.offsetSize << 4 | table.lengthSize));
    body.u8(std::uint8_t(table.baseOffsetSize << 4 | (table.version >= 1 ? table.indexSize : 0)));
    if (table.version < 2) {
      body.u16(std::uint16_t(table.items.size()));
    } else {
      body.u32(std::uint32_t(table.items.size()));
    }
    for (const ItemLocation& item : table.items) {
      if (table.version < 2) {
        body.u16(std::uint16_t(item.itemId));
      } else {
        body.u32(item.itemId);
      }
      if (table.version >= 1) body.u16(item.constructionMethod);
      body.u16(0);  // data reference: this file
      body.uN(item.baseOffset, table.baseOffsetSize);
      body.u16(std::uint16_t(item.extents.size()));
      for (const ItemExtent& extent : item.extents) {
        if (table.version >= 1) body.uN(extent.index, table.indexSize);
        body.uN(extent.offset, table.offsetSize);
        body.uN(extent.length, table.lengthSize);
      }
    }
    ByteWriter box;
    box.fullBoxHeader(fourcc("iloc"), body.size(), table.version, table.flags);
    box.bytes(body.str());
    return box.take();
  }

  std::string buildItemInfo() const {
    const BoxHeader& iinf = file_.metaChildren[file_.iinfChild];
    // The XMP item keeps its identifier and type, so its entry stays right and the box can be
    // copied unchanged.
    if (replacing_) return std::string(file_.bytes.substr(iinf.start, iinf.size));

    const std::uint64_t count = file_.items.size() + 1;
    if (count > max32) failUnsupported("too many items");
    // The count field is 16 bits in version 0 and 32 bits above it. The file's version is raised
    // when needed but not lowered.
    const std::uint8_t version = std::max<std::uint8_t>(file_.iinfVersion, count > max16 ? 1 : 0);
    ByteWriter body;
    if (version == 0) {
      body.u16(std::uint16_t(count));
    } else {
      body.u32(std::uint32_t(count));
    }
    // Existing entries are copied as raw bytes, so fields the parser does not interpret survive.
    for (const ItemInfoEntry& item : file_.items)
      body.bytes(std::string_view(file_.bytes).substr(item.box.start, item.box.size));

    ByteWriter entry;
    // The identifier's width has to match the infe version chosen below: 65535 goes out as 16 bits
    // in version 2, 65536 as 32 bits in version 3.
    if (xmpId_ > max16) {
      entry.u32(xmpId_);
    } else {
      entry.u16(std::uint16_t(xmpId_));
    }
    entry.u16(0);  // protection index
    entry.u32(fourcc("mime"));
    entry.cString("");  // item name
    entry.cString(xmpContentType);
    body.fullBoxHeader(fourcc("infe"), entry.size(), xmpId_ > max16 ? 3 : 2, 0);
    body.bytes(entry.str());

    ByteWriter box;
    box.fullBoxHeader(fourcc("iinf"), body.size(), version, file_.iinfFlags);
    box.bytes(body.str());
    return box.take();
  }

  std::string buildReferences() const {
    std::vector<ItemReference> references = file_.references;
    // Reached only when an XMP item is added; a replaced item keeps the references the file
    // already has.
    references.push_back({fourcc("cdsc"), xmpId_, {file_.primaryItem}});
    bool wide = false;
    for (const ItemReference& ref : references) {
      wide = wide || ref.fromItem > max16 ||
             std::any_of(ref.toItems.begin(), ref.toItems.end(), [](std::uint32_t id) { return id > max16; });
    }
    // The version sets the identifier width for the whole box, so one identifier above 65535
    // widens all references.
    const std::uint8_t version = std::max<std::uint8_t>(file_.irefVersion, wide ? 1 : 0);
    const auto id = [version](ByteWriter& out, std::uint32_t value) {
      if (version == 0) {
        out.u16(std::uint16_t(value));
      } else {
        out.u32(value);
      }
    };
    ByteWriter body;
    for (const ItemReference& ref : references) {
      ByteWriter one;
      id(one, ref.fromItem);
      one.u16(std::uint16_t(ref.toItems.size()));
      for (std::uint32_t to : ref.toItems) id(one, to);
      body.boxHeader(ref.type, one.size());
      body.bytes(one.str());
    }
    ByteWriter box;
    box.fullBoxHeader(fourcc("iref"), body.size(), version, file_.irefFlags);
    box.bytes(body.str());
    return box.take();
  }

  std::string buildItemData(const BoxHeader& idat) const {
    if (idatCuts_.empty()) return std::string(file_.bytes.substr(idat.start, idat.size));
    std::string content;
    // The cuts are relative to the idat content, so the source view starts there and the range
    // starts at 0. An idat that loses all its bytes stays as an empty box.
    idatCuts_.copyKept(content, std::string_view(file_.bytes).substr(idat.contentStart(), idat.contentSize()),
                       0, idat.contentSize());
    ByteWriter box;
    box.boxHeader(fourcc("idat"), content.size());
    box.bytes(content);
    return box.take();
  }

  std::string buildMeta() const {
    ByteWriter body;
    for (std::size_t i = 0; i < file_.metaChildren.size(); ++i) {
      const BoxHeader& child = file_.metaChildren[i];
      if (i == file_.ilocChild) {
        body.bytes(buildLocations());
      } else if (i == file_.iinfChild) {
        body.bytes(buildItemInfo());
        // A file without an iref box gets one here, straight after iinf; otherwise the existing
        // box is rebuilt in its own place.
        if (!replacing_ && !file_.irefChild) body.bytes(buildReferences());
      } else if (file_.irefChild && i == *file_.irefChild && !replacing_) {
        body.bytes(buildReferences());
      } else if (file_.idatChild && i == *file_.idatChild) {
        body.bytes(buildItemData(child));
      } else {
        body.bytes(std::string_view(file_.bytes).substr(child.start, child.size));
      }
    }
    ByteWriter meta;
    meta.fullBoxHeader(fourcc("meta"), body.size(), 0, file_.metaFlags);
    meta.bytes(body.str());
    return meta.take();
  }

  std::string assemble(const std::string& meta) const {
    std::string out;
    // xmpDataStart_ already counts everything before the packet, so this is the full size of the
    // result.
    out.reserve(xmpDataStart_ + packet_.size());
    const std::string_view bytes = file_.bytes;
    for (std::size_t i = 0; i < file_.topBoxes.size(); ++i) {
      const BoxHeader& box = file_.topBoxes[i];
      const PlacedBox& p = placed_[i];
      if (i == file_.metaBox) {
        out.append(meta);
      } else if (p.dropped) {
        continue;
      } else if (!p.newHeader) {
        out.append(bytes.substr(box.start, box.size));
      } else {
        ByteWriter header;
        header.boxHeader(box.type, p.contentSize);
        out.append(header.str());
        fileCuts_.copyKept(out, bytes, box.contentStart(), box.end());
      }
    }
    // This header must be as long as layout() assumed for xmpDataStart_, or the XMP item's offset
    // would miss the packet.
    ByteWriter header;
    header.boxHeader(fourcc("mdat"), packet_.size());
    out.append(header.str());
    out.append(packet_);
    return out;
  }

  const HeicFile& file_;
  std::string_view packet_;
  bool replacing_ = false;
  std::uint32_t xmpId_ = 0;
  Cuts fileCuts_, idatCuts_;
  // Set again by each layout() call, together with xmpDataStart_; both are valid only for the
  // metaSize given to the latest call.
  std::vector<PlacedBox> placed_;
  std::uint64_t xmpDataStart_ = 0;
};

// An item's data as views into its file, in order; nothing is copied.
std::vector<std::string_view> payloadSpans(const HeicFile& file, const ItemLocation& item) {
  // Method 1 positions need the start of the idat content added to become file positions. The idat
  // lookup happens only for such items, and the file must then have that box.
  const std::uint64_t base =
      item.constructionMethod == 1 ? file.metaChildren[*file.idatChild].contentStart() : 0;
  std::vector<std::string_view> spans;
  for (const ItemExtent& extent : item.extents) {
    spans.push_back(std::string_view(file.bytes).substr(base + extent.position, extent.length));
  }
  return spans;
}

// Compares the joined bytes, so a different split into extents does not matter. For "abc", "de"
// against "ab", "cde" it compares "ab", then "c", then "de", and returns true.
bool samePayload(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::size_t i = 0, j = 0;
  std::string_view x, y;
  while (true) {
    while (x.empty() && i < a.size()) x = a[i++];
    while (y.empty() && j < b.size()) y = b[j++];
    // Empty spans were skipped above, so an empty view means that side has run out; the data is
    // equal only if both ran out together.
    if (x.empty() || y.empty()) return x.empty() && y.empty();
    const std::size_t n = std::min(x.size(), y.size());
    if (x.substr(0, n) != y.substr(0, n)) return false;
    x.remove_prefix(n);
    y.remove_prefix(n);
  }
}

[[noreturn]] void failSelfCheck(const std::string& detail) {
  throw HeicError(HeicError::Kind::selfCheckFailed, "the edited copy " + detail);
}

// The edited copy must read back with the same primary item, every other item with the same data, and
// the new packet as its XMP. Takes the copy's bytes and hands them back once checked.
std::string checkEdit(const HeicFile& original, std::string edited, std::string_view packet) {
  HeicFile copy;
  try {
    copy = parseHeic(std::move(edited));
  } catch (const HeicError& error) {
    // The parse error is rethrown as a failed self-check. Passed on as malformed, it would make
    // write() report the user's own file as damaged.
    failSelfCheck(std::string("does not parse: ") + error.what());
  }
  const std::optional<std::uint32_t> xmp = findXmpItem(copy);
  if (!xmp || itemPayload(copy, *xmp) != packet) failSelfCheck("does not hold the new XMP");
  if (copy.primaryItem != original.primaryItem) failSelfCheck("changed the primary item");
  std::unordered_map<std::uint32_t, const ItemLocation*> copied;
  // Items are matched by identifier, so their order in the table is free to differ. The pointers
  // stay valid because copy is not changed before the return.
  for (const ItemLocation& item : copy.locations.items) copied[item.itemId] = &item;
  for (const ItemLocation& item : original.locations.items) {
    if (item.itemId == *xmp) continue;
    const auto found = copied.find(item.itemId);
    if (found == copied.end() ||
        !samePayload(payloadSpans(original, item), payloadSpans(copy, *found->second))) {
      failSelfCheck("changed item " + std::to_string(item.itemId));
    }
  }
  // The spans compared above point into these bytes, so they are moved out last. The explicit move
  // is needed because a member is not moved implicitly on return.
  return std::move(copy.bytes);
}

}  // namespace

std::string writeXmp(const HeicFile& file, std::string_view packet) {
  return checkEdit(file, XmpEdit(file, packet).build(), packet);
}

}  // namespace tavimond::heic
