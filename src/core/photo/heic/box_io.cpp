/*
 * Reads and writes the nested boxes of HEIC files, with numbers in big-endian order. ByteReader
 * moves through one range of the file and tests what remains before it takes anything, so damaged
 * input ends in failMalformed. readBoxes lists the boxes of a single level and skips their
 * contents; a deeper level needs another call with that box's range. ByteWriter appends in order,
 * so a box's content size must be known before its header is written.
 */
#include "core/photo/heic/box_io.hpp"

#include <limits>

#include "core/photo/heic/heic_error.hpp"

namespace tavimond::heic {

std::string fourccText(FourCC code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char((code >> shift) & 0xff);
    text += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  return text;
}

std::uint64_t checkedAdd(std::uint64_t a, std::uint64_t b) {
  // Compares by subtraction, because the sum itself would wrap around before it could be tested.
  if (a > std::numeric_limits<std::uint64_t>::max() - b) failMalformed("offset arithmetic overflows");
  return a + b;
}

ByteReader::ByteReader(std::string_view file, std::uint64_t begin, std::uint64_t end)
    : file_(file), pos_(begin), end_(end) {
  if (begin > end || end > file.size()) failMalformed("range outside the file");
}

std::uint64_t ByteReader::uN(unsigned bytes) {
  if (bytes > 8) failMalformed("field wider than 64 bits");
  if (remaining() < bytes) failMalformed("box ends inside a field");
  std::uint64_t value = 0;
  // The cast keeps a byte of 0x80 or more from being sign-extended over the higher bits. The bytes
  // 01 02 give 0x0102, or 258.
  for (unsigned i = 0; i < bytes; ++i) value = (value << 8) | std::uint8_t(file_[pos_ + i]);
  pos_ += bytes;
  return value;
}

std::string_view ByteReader::take(std::uint64_t count) {
  if (remaining() < count) failMalformed("box ends inside its data");
  const std::string_view out = file_.substr(pos_, count);
  pos_ += count;
  return out;
}

std::string ByteReader::cString() {
  const std::string_view rest = file_.substr(pos_, remaining());
  const auto nul = rest.find('\0');
  if (nul == std::string_view::npos) failMalformed("text without its terminating zero");
  pos_ += nul + 1;
  return std::string(rest.substr(0, nul));
}

std::vector<BoxHeader> readBoxes(std::string_view file, std::uint64_t begin, std::uint64_t end,
                                 bool allowSizeToEnd) {
  std::vector<BoxHeader> boxes;
  ByteReader in(file, begin, end);
  while (!in.atEnd()) {
    BoxHeader box;
    box.start = in.position();
    const std::uint64_t size32 = in.u32();
    box.type = in.u32();
    // A 32-bit size of 1 means that the real size follows the type as 64 bits.
    if (size32 == 1) {
      box.size = in.u64();
    } else if (size32 == 0) {
      if (!allowSizeToEnd) failMalformed("box of size 0 where its size is required");
      box.sizeToEnd = true;
      box.size = end - box.start;
    } else {
      box.size = size32;
    }
    // A uuid box carries a 16-byte type of its own, which counts as header: 8 + 16 = 24 bytes with
    // a 32-bit size.
    if (box.type == fourcc("uuid")) in.skip(16);
    box.headerSize = in.position() - box.start;
    // The lower bound keeps the subtraction below from wrapping. The upper one is compared with
    // the space left, since start plus size could overflow.
    if (box.size < box.headerSize || box.size > end - box.start) {
      failMalformed("box '" + fourccText(box.type) + "' does not fit in its parent");
    }
    in.skip(box.size - box.headerSize);
    boxes.push_back(box);
    if (box.sizeToEnd && !in.atEnd()) failMalformed("box of size 0 before the end");
  }
  return boxes;
}

void ByteWriter::uN(std::uint64_t value, unsigned bytes) {
  // Bits above the given width are dropped: 0x1234 written in one byte leaves 0x34.
  for (unsigned i = bytes; i > 0; --i) out_ += char((value >> (8 * (i - 1))) & 0xff);
}

void ByteWriter::cString(std::string_view text) {
  out_.append(text);
  out_ += '\0';
}

// Content of 4294967287 bytes plus 8 is 4294967295, the largest 32-bit size; one byte more needs
// the 16-byte header.
std::uint64_t boxHeaderSize(std::uint64_t contentSize) { return contentSize <= 0xffffffffULL - 8 ? 8 : 16; }

void ByteWriter::boxHeader(FourCC type, std::uint64_t contentSize) {
  const std::uint64_t header = boxHeaderSize(contentSize);
  if (header == 8) {
    u32(std::uint32_t(contentSize + 8));
    u32(type);
  } else {
    u32(1);
    u32(type);
    u64(checkedAdd(contentSize, 16));
  }
}

void ByteWriter::fullBoxHeader(FourCC type, std::uint64_t contentSize, std::uint8_t version,
                               std::uint32_t flags) {
  // Version and flags take 4 bytes that count towards the box's size, so callers pass the content
  // size without them.
  boxHeader(type, checkedAdd(contentSize, 4));
  u8(version);
  uN(flags, 3);
}

}  // namespace tavimond::heic
