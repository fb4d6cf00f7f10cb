/*
 * Parses the header, directories and entry values of a TIFF structure from a view of its bytes,
 * which must outlive the reader. open() settles the byte order and the first offset, directory()
 * turns an offset into entries, chain() follows the links between directories, and arrayValue()
 * fetches one value of an entry. They all read through u16() and u32(), which return none outside
 * the data; a result used without a test relies on a size check made just before it.
 */
#include "core/image/tiff_structure.hpp"

#include <set>

namespace tavimond::image::detail {
namespace {

constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
// More pages than any real file has; stops a crafted chain from running long.
constexpr std::size_t kMaxDirectories = 65536;

}  // namespace

const TiffEntry* TiffDirectory::find(std::uint16_t tag) const {
  for (const TiffEntry& entry : entries)
    if (entry.tag == tag) return &entry;
  return nullptr;
}

std::optional<TiffReader> TiffReader::open(std::string_view data) {
  if (data.size() < 8) return std::nullopt;
  bool bigEndian;
  if (data.substr(0, 4) == std::string_view("II*\0", 4)) {
    bigEndian = false;
  } else if (data.substr(0, 4) == std::string_view("MM\0*", 4)) {
    bigEndian = true;
  } else {
    return std::nullopt;
  }
  TiffReader reader(data, bigEndian, 0);
  // The reader is built first because u32() needs its byte order. The 8 bytes checked above cover
  // offset 4, so this read has a value.
  reader.first_ = *reader.u32(4);
  return reader;
}

std::optional<std::uint16_t> TiffReader::u16(std::size_t at) const {
  // Testing `at` first keeps the subtraction from wrapping, and no sum is formed that a huge
  // offset could overflow.
  if (at > data_.size() || data_.size() - at < 2) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(data_[at]);
  const auto b1 = static_cast<unsigned char>(data_[at + 1]);
  return static_cast<std::uint16_t>(bigEndian_ ? (b0 << 8) | b1 : (b1 << 8) | b0);
}

std::optional<std::uint32_t> TiffReader::u32(std::size_t at) const {
  if (at > data_.size() || data_.size() - at < 4) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // The most significant byte is taken first: the little-endian bytes 2A 00 00 00 are read from
    // the last to the first and give 42.
    const auto byte = static_cast<unsigned char>(data_[at + (bigEndian_ ? i : 3 - i)]);
    value = (value << 8) | byte;
  }
  return value;
}

std::optional<TiffDirectory> TiffReader::directory(std::uint32_t offset) const {
  const std::optional<std::uint16_t> count = u16(offset);
  if (!count) return std::nullopt;
  const std::size_t start = std::size_t{offset} + 2;
  const std::size_t size = std::size_t{*count} * 12;
  // Entries take 12 bytes each and the link after them 4, so two entries need 28 bytes after the
  // count. The unchecked reads below depend on this test.
  if (start > data_.size() || data_.size() - start < size + 4) return std::nullopt;
  TiffDirectory directory;
  directory.entries.reserve(*count);
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t at = start + i * 12;
    TiffEntry entry;
    entry.tag = *u16(at);
    entry.type = *u16(at + 2);
    entry.count = *u32(at + 4);
    entry.field = static_cast<std::uint32_t>(at + 8);
    // A short value sits in the first two bytes of the field, whatever the byte order.
    entry.value = entry.type == kShort && entry.count == 1 ? *u16(at + 8) : *u32(at + 8);
    directory.entries.push_back(entry);
  }
  directory.next = *u32(start + size);
  return directory;
}

std::optional<std::vector<TiffDirectory>> TiffReader::chain() const {
  std::vector<TiffDirectory> directories;
  std::set<std::uint32_t> seen;
  for (std::uint32_t offset = first_; offset != 0;) {
    // A repeated offset means a loop and gives up the whole chain, not just its tail. A first
    // offset of 0 never gets here and yields an empty list.
    if (!seen.insert(offset).second || directories.size() == kMaxDirectories) return std::nullopt;
    std::optional<TiffDirectory> next = directory(offset);
    if (!next) return std::nullopt;
    offset = next->next;
    directories.push_back(std::move(*next));
  }
  return directories;
}

std::optional<std::uint32_t> TiffReader::arrayValue(const TiffEntry& entry, std::uint32_t index) const {
  if ((entry.type != kShort && entry.type != kLong) || index >= entry.count) return std::nullopt;
  const std::size_t width = entry.type == kShort ? 2 : 4;
  // Up to four bytes sit in the entry itself: two SHORTs are read from the field, three (6 bytes)
  // from the offset in `value`.
  const std::size_t base = std::size_t{entry.count} * width <= 4 ? entry.field : entry.value;
  const std::size_t at = base + std::size_t{index} * width;
  if (width == 2) {
    const std::optional<std::uint16_t> value = u16(at);
    return value ? std::optional<std::uint32_t>(*value) : std::nullopt;
  }
  return u32(at);
}

std::optional<std::uint32_t> TiffReader::scalar(const TiffEntry& entry) {
  // `value` is right for a SHORT too, because directory() has already narrowed it to the field's
  // first two bytes.
  if (entry.count != 1 || (entry.type != kShort && entry.type != kLong)) return std::nullopt;
  return entry.value;
}

}  // namespace tavimond::image::detail
