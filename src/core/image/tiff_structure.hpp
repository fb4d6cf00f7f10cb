#pragma once

// Internal to the image layer: a bounds-checked reader of TIFF structures (the header and the chain
// of IFDs), used for the pages of TIFF files and the index of JPEG multi-picture segments. Every
// offset and count comes from the file and is checked before use.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavimond::image::detail {

struct TiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint32_t value = 0;  // the value itself when it fits in four bytes, else its offset
  std::uint32_t field = 0;  // offset of the entry's four-byte value field
};

struct TiffDirectory {
  std::vector<TiffEntry> entries;
  std::uint32_t next = 0;  // offset of the next directory; 0 ends the chain

  const TiffEntry* find(std::uint16_t tag) const;
};

class TiffReader {
 public:
  // `data` starts with the TIFF header ("II*\0" or "MM\0*"); none otherwise.
  static std::optional<TiffReader> open(std::string_view data);

  std::uint32_t firstDirectory() const { return first_; }
  std::optional<TiffDirectory> directory(std::uint32_t offset) const;
  // The directories of the main chain, in order; none when the chain leaves the data or loops.
  std::optional<std::vector<TiffDirectory>> chain() const;

  // A SHORT or LONG entry holding one value.
  static std::optional<std::uint32_t> scalar(const TiffEntry& entry);
  // Value `index` of a SHORT or LONG entry, read inline or from its offset; none outside the data.
  std::optional<std::uint32_t> arrayValue(const TiffEntry& entry, std::uint32_t index) const;
  std::optional<std::uint16_t> u16(std::size_t at) const;
  std::optional<std::uint32_t> u32(std::size_t at) const;
  std::string_view data() const { return data_; }

 private:
  TiffReader(std::string_view data, bool bigEndian, std::uint32_t first)
      : data_(data), bigEndian_(bigEndian), first_(first) {}

  std::string_view data_;
  bool bigEndian_;
  std::uint32_t first_;
};

}  // namespace tavimond::image::detail
