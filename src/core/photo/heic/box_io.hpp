#pragma once

// Bounded big-endian reading and writing of ISO base media boxes. Every size and offset read from a file
// is untrusted: the reader never looks outside the range it was given and fails with a malformed
// HeicError instead, and sums of file values go through checkedAdd.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond::heic {

using FourCC = std::uint32_t;

constexpr FourCC fourcc(const char (&text)[5]) {
  return (FourCC(std::uint8_t(text[0])) << 24) | (FourCC(std::uint8_t(text[1])) << 16) |
         (FourCC(std::uint8_t(text[2])) << 8) | FourCC(std::uint8_t(text[3]));
}
std::string fourccText(FourCC code);

// a + b, failing as malformed when the sum does not fit in 64 bits.
std::uint64_t checkedAdd(std::uint64_t a, std::uint64_t b);

// Reads [begin, end) of a file held in memory; positions are offsets in the whole file.
class ByteReader {
 public:
  ByteReader(std::string_view file, std::uint64_t begin, std::uint64_t end);

  std::uint64_t position() const { return pos_; }
  std::uint64_t end() const { return end_; }
  std::uint64_t remaining() const { return end_ - pos_; }
  bool atEnd() const { return pos_ == end_; }

  std::uint8_t u8() { return std::uint8_t(uN(1)); }
  std::uint16_t u16() { return std::uint16_t(uN(2)); }
  std::uint32_t u32() { return std::uint32_t(uN(4)); }
  std::uint64_t u64() { return uN(8); }
  // An unsigned big-endian field of 0 to 8 bytes; 0 bytes reads as 0.
  std::uint64_t uN(unsigned bytes);
  std::string_view take(std::uint64_t count);
  void skip(std::uint64_t count) { take(count); }
  // Text up to a NUL inside the range; the NUL is consumed and not returned.
  std::string cString();

 private:
  std::string_view file_;
  std::uint64_t pos_;
  std::uint64_t end_;
};

struct BoxHeader {
  FourCC type = 0;
  std::uint64_t start = 0;       // offset of the box's first byte in the file
  std::uint64_t headerSize = 0;  // size fields, type and, for 'uuid', the 16-byte user type
  std::uint64_t size = 0;        // the whole box
  bool sizeToEnd = false;        // the file said 0: the box runs to the end of its parent

  std::uint64_t contentStart() const { return start + headerSize; }
  std::uint64_t end() const { return start + size; }
  std::uint64_t contentSize() const { return size - headerSize; }
};

// The boxes that tile [begin, end) exactly. A size of 0 ("to the end") is accepted only for the last
// box and only when `allowSizeToEnd`.
std::vector<BoxHeader> readBoxes(std::string_view file, std::uint64_t begin, std::uint64_t end,
                                 bool allowSizeToEnd);

// Appends big-endian fields to a byte string.
class ByteWriter {
 public:
  void u8(std::uint8_t value) { uN(value, 1); }
  void u16(std::uint16_t value) { uN(value, 2); }
  void u32(std::uint32_t value) { uN(value, 4); }
  void u64(std::uint64_t value) { uN(value, 8); }
  void uN(std::uint64_t value, unsigned bytes);
  void bytes(std::string_view data) { out_.append(data); }
  void cString(std::string_view text);
  // A box header for `contentSize` bytes of content: 32-bit size when it fits, else the 64-bit form.
  void boxHeader(FourCC type, std::uint64_t contentSize);
  // A full box header (version and flags follow the type).
  void fullBoxHeader(FourCC type, std::uint64_t contentSize, std::uint8_t version, std::uint32_t flags);

  std::uint64_t size() const { return out_.size(); }
  std::string& str() { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// The header size ByteWriter::boxHeader writes for `contentSize` bytes of content.
std::uint64_t boxHeaderSize(std::uint64_t contentSize);

}  // namespace tavimond::heic
