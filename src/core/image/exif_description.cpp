/*
 * Changes or removes the image description in the first directory of a TIFF structure, working on
 * a copy of its bytes. editImageDescription finds the entry and passes it to a TiffEdit, which
 * patches the bytes and hands them over through take(). Other values keep their offsets, because a
 * new text goes into the entry, into the old text's place or at the end, and a removal keeps the
 * total length. Positions come from the directory as first parsed, so one TiffEdit serves one
 * edit. Without a requested change or an existing description the result is nothing; no entry is
 * ever added.
 */
#include "core/image/exif_description.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/image/tiff_structure.hpp"

namespace tavimond::image {

using detail::TiffDirectory;
using detail::TiffEntry;
using detail::TiffReader;

namespace {

constexpr std::uint16_t kImageDescription = 0x010E;
constexpr std::uint16_t kAscii = 2;

// Half-open: `end` is the first byte after the range, so 10 to 20 and 20 to 30 do not overlap.
struct Range {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool overlaps(const Range& other) const { return begin < other.end && other.begin < end; }
};

// Bytes per element of a TIFF field type; types not listed count as one byte, as ASCII does.
std::size_t typeSize(std::uint16_t type) {
  switch (type) {
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11:
    case 13: return 4;
    case 5:
    case 10:
    case 12: return 8;
    default: return 1;
  }
}

// Where an entry's value lies outside its directory; none for a value held in the entry itself, or
// one that does not lie inside the data.
std::optional<Range> outOfLine(const TiffEntry& entry, std::size_t dataSize) {
  // Multiplied in 64 bits, since a 32-bit count times 8 can overflow. Two shorts make 4 bytes and
  // stay in the entry; three make 6 and lie outside. Checking the offset first keeps the
  // subtraction below from wrapping.
  const std::uint64_t size = std::uint64_t{entry.count} * typeSize(entry.type);
  if (size <= 4 || entry.value > dataSize || dataSize - entry.value < size) return std::nullopt;
  return Range{entry.value, entry.value + static_cast<std::size_t>(size)};
}

// Keeps a reference to the parsed directory, which must outlive it.
class TiffEdit {
 public:
  TiffEdit(std::string_view tiff, const TiffDirectory& directory, std::uint32_t directoryAt)
      : bytes_(tiff), bigEndian_(tiff[0] == 'M'), directory_(directory) {
    // Two bytes of entry count, 12 per entry and 4 for the link to the next directory: three
    // entries at 8 span 8 to 50.
    directoryRange_ = {directoryAt, directoryAt + 2 + directory.entries.size() * 12 + 4};
  }

  std::string take() { return std::move(bytes_); }

  // Picks the place by size with the closing NUL included: "abc" takes 4 bytes and fits the entry,
  // "abcd" takes 5 and goes to the old place if that is large enough, else to the end.
  void setDescription(const TiffEntry& entry, const std::string& text, std::size_t maxSize) {
    std::string value = text;
    value.push_back('\0');
    std::optional<Range> old = outOfLine(entry, bytes_.size());
    if (old && !owned(*old)) old.reset();  // left as it is: other values share its bytes
    const std::size_t entryAt = entry.field - 8;
    if (value.size() <= 4) {
      if (old) clear(*old);
      value.resize(4, '\0');
      bytes_.replace(entry.field, 4, value);
    } else if (old && value.size() <= old->end - old->begin) {
      // Zeroed first, so that a shorter text leaves no tail of the old one. The entry's offset
      // already points here and stays.
      clear(*old);
      bytes_.replace(old->begin, value.size(), value);
    } else {
      const std::size_t at = bytes_.size() + bytes_.size() % 2;  // values start on a word boundary
      // A text that cannot be appended within the limit takes the whole entry out, so the old
      // description does not remain. The size is tested before it is subtracted, which would wrap
      // otherwise.
      if (at > UINT32_MAX || value.size() > maxSize || at > maxSize - value.size()) {
        remove(entry);
        return;
      }
      if (old) clear(*old);
      bytes_.resize(at, '\0');
      bytes_.append(value);
      putU32(entry.field, static_cast<std::uint32_t>(at));
    }
    // Shared by all three placements. The count comes from `text`, since `value` may have been
    // padded to 4 bytes.
    putU16(entryAt + 2, kAscii);
    putU32(entryAt + 4, static_cast<std::uint32_t>(text.size() + 1));
  }

  // The entry goes; the entries after it and the link to the next directory move up into its place,
  // so the directory keeps its start and nothing that points at it changes.
  void remove(const TiffEntry& entry) {
    if (const std::optional<Range> old = outOfLine(entry, bytes_.size()); old && owned(*old)) clear(*old);
    const std::size_t entryAt = entry.field - 8;
    const std::size_t end = directoryRange_.end;
    bytes_.erase(entryAt, 12);
    // Zeros refill the gap at the directory's old end, so values behind it keep their offsets.
    // With three entries at 8 to 50, the link moves from 46 to 34 and bytes 38 to 50 become zero.
    bytes_.insert(end - 12, 12, '\0');
    putU16(directoryRange_.begin, static_cast<std::uint16_t>(directory_.entries.size() - 1));
  }

 private:
  // No other part of the directory shares the value's bytes.
  bool owned(const Range& value) const {
    if (value.overlaps(directoryRange_)) return false;
    for (const TiffEntry& other : directory_.entries) {
      // The description's own entry is skipped, as its value would overlap itself.
      if (other.tag == kImageDescription) continue;
      const std::optional<Range> range = outOfLine(other, bytes_.size());
      if (range && range->overlaps(value)) return false;
    }
    return true;
  }

  void clear(const Range& value) {
    std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(value.begin),
              bytes_.begin() + static_cast<std::ptrdiff_t>(value.end), '\0');
  }

  void putU16(std::size_t at, std::uint16_t value) {
    bytes_[at + (bigEndian_ ? 0 : 1)] = static_cast<char>(value >> 8);
    bytes_[at + (bigEndian_ ? 1 : 0)] = static_cast<char>(value & 0xFF);
  }
  void putU32(std::size_t at, std::uint32_t value) {
    // `i` counts from the lowest byte: 0x01020304 is stored as 04 03 02 01 in little-endian data
    // and 01 02 03 04 in big-endian.
    for (std::size_t i = 0; i < 4; ++i)
      bytes_[at + (bigEndian_ ? 3 - i : i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }

  std::string bytes_;
  bool bigEndian_;
  const TiffDirectory& directory_;
  Range directoryRange_;
};

}  // namespace

std::optional<std::string> editImageDescription(std::string_view tiff, const MetadataEdit& edit,
                                                std::size_t maxSize) {
  if (edit.description.empty() && !edit.removeDescription) return std::nullopt;
  const std::optional<TiffReader> reader = TiffReader::open(tiff);
  if (!reader) return std::nullopt;
  const std::optional<TiffDirectory> first = reader->directory(reader->firstDirectory());
  const TiffEntry* entry = first ? first->find(kImageDescription) : nullptr;
  if (entry == nullptr) return std::nullopt;
  TiffEdit edited(tiff, *first, reader->firstDirectory());
  // An empty text here means removal was asked for; when both are set, the new text wins.
  if (edit.description.empty()) {
    edited.remove(*entry);
  } else {
    edited.setDescription(*entry, edit.description, std::max(maxSize, tiff.size()));
  }
  return edited.take();
}

}  // namespace tavimond::image
