#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <vector>

#include "core/image/metadata_edit.hpp"
#include "core/image/structure_scan.hpp"

// A HEIF file's boxes and items before any library sees it. libheif reads every metadata item whole
// each time it opens a file, gathering each item's extents (an extent of length 0 runs to the end of
// the file), so a small file that names its own bytes many times over holds gigabytes for it. The
// meta box (but for its idat box, whose bytes count as items name them) and the bytes of every item
// that is not a picture are charged to the file's metadata budget, and the first Exif item's
// directories must not link in a loop.

namespace tavimond::image::detail {
namespace {

// More boxes on one level than any photo has (ftyp, meta and mdat, now and then a few free boxes; a
// dozen in the meta box).
constexpr std::uint64_t kMaxBoxes = 65536;

// Reads big-endian fields from a box's bytes; every read is checked, and a failed one sets `failed`.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

  std::uint64_t number(std::size_t width) {
    if (width > 8 || bytes_.size() - at_ < width || failed) {
      failed = true;
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
      value = (value << 8) | static_cast<unsigned char>(bytes_[at_ + i]);
    at_ += width;
    return value;
  }
  std::string_view take(std::size_t count) {
    if (bytes_.size() - at_ < count || failed) {
      failed = true;
      return {};
    }
    at_ += count;
    return bytes_.substr(at_ - count, count);
  }
  bool atEnd() const { return at_ >= bytes_.size(); }

  bool failed = false;

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Item types by item id, from the iinf box (infe entries of version 2 and 3 carry a type).
std::map<std::uint32_t, std::string> itemTypes(std::string_view iinf) {
  std::map<std::uint32_t, std::string> types;
  Cursor cursor(iinf);
  const std::uint64_t version = cursor.number(1);
  cursor.take(3);
  cursor.take(version == 0 ? 2 : 4);  // the entry count: the boxes themselves say how many
  while (!cursor.atEnd() && !cursor.failed) {
    const std::uint64_t size = cursor.number(4);
    const std::string_view type = cursor.take(4);
    if (cursor.failed || size < 8) break;
    Cursor infe(cursor.take(static_cast<std::size_t>(size - 8)));
    if (type != "infe") continue;
    const std::uint64_t infeVersion = infe.number(1);
    infe.take(3);
    if (infeVersion < 2) continue;
    const auto id = static_cast<std::uint32_t>(infe.number(infeVersion == 2 ? 2 : 4));
    infe.number(2);  // protection index
    const std::string_view itemType = infe.take(4);
    if (!infe.failed) types.emplace(id, std::string(itemType));
  }
  return types;
}

bool isPicture(const std::string& type) {
  return type == "hvc1" || type == "av01" || type == "grid" || type == "iden" || type == "iovl" ||
         type == "jpeg" || type == "unci" || type == "vvc1" || type == "avc1";
}

struct Extent {
  std::uint64_t offset = 0;  // in the file, or in the idat box
  std::uint64_t length = 0;  // 0: to the end of the file or of the idat box
};

struct Item {
  int constructionMethod = 0;  // 0: the file, 1: the idat box
  std::vector<Extent> extents;
};

// The items of the iloc box by id; none when it does not parse.
std::optional<std::map<std::uint32_t, Item>> itemLocations(std::string_view iloc) {
  std::map<std::uint32_t, Item> items;
  Cursor cursor(iloc);
  const std::uint64_t version = cursor.number(1);
  cursor.take(3);
  const std::uint64_t sizes = cursor.number(2);
  const std::size_t offsetSize = (sizes >> 12) & 0xF, lengthSize = (sizes >> 8) & 0xF,
                    baseSize = (sizes >> 4) & 0xF, indexSize = version == 0 ? 0 : sizes & 0xF;
  const std::uint64_t count = cursor.number(version < 2 ? 2 : 4);
  for (std::uint64_t i = 0; i < count && !cursor.failed; ++i) {
    const auto id = static_cast<std::uint32_t>(cursor.number(version < 2 ? 2 : 4));
    Item item;
    if (version > 0) item.constructionMethod = static_cast<int>(cursor.number(2) & 0xF);
    cursor.number(2);  // data reference index
    const std::uint64_t base = cursor.number(baseSize);
    const std::uint64_t extents = cursor.number(2);
    for (std::uint64_t e = 0; e < extents && !cursor.failed; ++e) {
      cursor.number(indexSize);
      Extent extent;
      extent.offset = cursor.number(offsetSize);
      extent.length = cursor.number(lengthSize);
      if (__builtin_add_overflow(extent.offset, base, &extent.offset)) cursor.failed = true;
      item.extents.push_back(extent);
    }
    items.emplace(id, std::move(item));
  }
  if (cursor.failed) return std::nullopt;
  return items;
}

// The bytes an item's extents name together, each named byte counted each time it is named.
std::uint64_t itemBytes(const Item& item, std::uint64_t fileSize, std::uint64_t idatSize) {
  const std::uint64_t whole = item.constructionMethod == 1 ? idatSize : fileSize;
  std::uint64_t total = 0;
  for (const Extent& extent : item.extents) {
    const std::uint64_t length =
        extent.length != 0 ? extent.length : (extent.offset < whole ? whole - extent.offset : 0);
    if (__builtin_add_overflow(total, length, &total)) return UINT64_MAX;
  }
  return total;
}

// The bytes of an item kept in the file itself; none for one kept elsewhere or past the end.
std::optional<std::string> itemData(const FileWindow& file, const Item& item) {
  if (item.constructionMethod != 0) return std::nullopt;
  std::string data;
  for (const Extent& extent : item.extents) {
    if (extent.offset > file.size()) return std::nullopt;
    const std::uint64_t length = extent.length != 0 ? extent.length : file.size() - extent.offset;
    std::optional<std::string> piece = file.read(extent.offset, static_cast<std::size_t>(length));
    if (!piece) return std::nullopt;
    data += *piece;
  }
  return data;
}

void checkItems(const FileWindow& file, const std::map<std::string, std::string>& boxes,
                std::uint64_t idatSize, MetadataBudget& budget) {
  const auto iinf = boxes.find("iinf");
  const auto iloc = boxes.find("iloc");
  if (iinf == boxes.end() || iloc == boxes.end()) return;
  const std::map<std::uint32_t, std::string> types = itemTypes(iinf->second);
  const std::optional<std::map<std::uint32_t, Item>> items = itemLocations(iloc->second);
  if (!items) return;
  bool exifSeen = false;
  for (const auto& [id, item] : *items) {
    const auto type = types.find(id);
    if (type == types.end() || isPicture(type->second)) continue;
    budget.charge(itemBytes(item, file.size(), idatSize), "HEIF: the metadata items");
    if (type->second != "Exif" || exifSeen) continue;
    exifSeen = true;
    const std::optional<std::string> exif = itemData(file, item);
    if (!exif || exif->size() < 4) continue;
    Cursor cursor(*exif);
    const std::uint64_t offset = cursor.number(4);
    if (offset <= exif->size() - 4 && !exifLinksFit(std::string_view(*exif).substr(4 + offset)))
      throw DamagedFile("HEIF: the Exif directories link in a loop");
  }
}

struct Box {
  std::string type;
  std::uint64_t bodyAt = 0;
  std::uint64_t bodySize = 0;
};

// Each box that tiles [begin, end) in turn. False when one runs past `end`.
bool forEachBox(const FileWindow& file, std::uint64_t begin, std::uint64_t end,
                const std::function<void(const Box&)>& visit) {
  std::uint64_t count = 0;
  for (std::uint64_t at = begin; end - at >= 8;) {
    const std::optional<std::string> header = file.read(at, 8);
    if (!header) return false;
    Cursor cursor(*header);
    std::uint64_t size = cursor.number(4);
    Box box{std::string(cursor.take(4))};
    std::uint64_t headerSize = 8;
    if (size == 1) {
      const std::optional<std::string> large = file.read(at + 8, 8);
      if (!large) return false;
      size = Cursor(*large).number(8);
      headerSize = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < headerSize || size > end - at) return false;
    if (++count > kMaxBoxes) throw DamagedFile("HEIF: more boxes than any photo has");
    box.bodyAt = at + headerSize;
    box.bodySize = size - headerSize;
    visit(box);
    at += size;
  }
  return true;
}

// The meta box's children charged to the budget and read, all but idat, whose bytes count only as
// items name them; then its items.
bool checkMetaBox(const FileWindow& file, const Box& meta, MetadataBudget& budget) {
  if (meta.bodySize < 4) return true;
  std::map<std::string, std::string> children;
  std::uint64_t idatSize = 0;
  bool readable = true;
  const bool fits = forEachBox(file, meta.bodyAt + 4, meta.bodyAt + meta.bodySize, [&](const Box& child) {
    if (child.type == "idat") {
      if (idatSize == 0) idatSize = child.bodySize;
      return;
    }
    budget.charge(child.bodySize + 8, "HEIF: the meta box");
    std::optional<std::string> body = file.read(child.bodyAt, static_cast<std::size_t>(child.bodySize));
    if (!body) readable = false;
    if (body) children.emplace(child.type, std::move(*body));
  });
  if (!fits || !readable) return false;
  checkItems(file, children, idatSize, budget);
  return true;
}

}  // namespace

bool heifStructureFits(const FileWindow& file) {
  MetadataBudget budget;
  bool metaFits = true;
  const bool fits = forEachBox(file, 0, file.size(), [&](const Box& box) {
    if (box.type == "meta" && metaFits) metaFits = checkMetaBox(file, box, budget);
  });
  return fits && metaFits;
}

}  // namespace tavimond::image::detail
