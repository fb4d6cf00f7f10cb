#pragma once

// Photo files that are valid piece by piece and hostile as a whole, made from a healthy file of the
// same kind: each piece stays under what a library bounds per piece, and together they cost minutes
// and gigabytes where nothing bounds the file. Shared by the tests and bench_hostile_photo.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/photo/heic/box_io.hpp"
#include "core/photo/heic/heic_file.hpp"

namespace tavimond::testing::hostile {

inline std::string bigEndian32(std::uint32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
  return bytes;
}

inline std::string pngChunk(std::string_view type, std::string_view data) {
  std::string body = std::string(type) + std::string(data);
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return bigEndian32(static_cast<std::uint32_t>(data.size())) + body + bigEndian32(crc);
}

// `text` as one zlib stream.
inline std::string deflated(std::string_view text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
            static_cast<uLong>(text.size()), Z_BEST_COMPRESSION);
  out.resize(size);
  return out;
}

// One zlib stream of `total` blanks, made a block at a time.
inline std::string deflatedBlanks(std::size_t total) {
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  const std::string block(1 << 20, ' ');
  std::string out;
  std::string buffer(1 << 16, '\0');
  for (std::size_t done = 0; done < total; done += block.size()) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    z.avail_in = static_cast<uInt>(std::min(block.size(), total - done));
    const int flush = done + block.size() >= total ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// `chunks` placed after a PNG's header chunk (signature 8 bytes, IHDR 25).
inline std::string pngWith(std::string png, const std::string& chunks) {
  png.insert(8 + 25, chunks);
  return png;
}

// `count` zTXt comments, each inflating to `inflated` blanks: under every per-chunk bound, gigabytes
// together.
inline std::string pngWithInflatingComments(const std::string& png, int count, std::size_t inflated) {
  const std::string chunk = pngChunk("zTXt", std::string("Comment\0\0", 9) + deflatedBlanks(inflated));
  std::string chunks;
  for (int i = 0; i < count; ++i) chunks += chunk;
  return pngWith(png, chunks);
}

// An Exif APP1 segment after a JPEG's SOI whose first directory has `links` Exif links, each back
// to that same directory.
inline std::string jpegWithSelfLinkingExif(const std::string& jpeg, int links) {
  std::string tiff = std::string("II*\0", 4) + std::string("\x08\0\0\0", 4);
  tiff.push_back(static_cast<char>(links & 0xFF));
  tiff.push_back(static_cast<char>(links >> 8));
  for (int i = 0; i < links; ++i) tiff += std::string("\x69\x87\x04\0\x01\0\0\0\x08\0\0\0", 12);
  tiff += std::string(4, '\0');  // no next directory
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  const std::size_t length = payload.size() + 2;
  std::string segment = "\xFF\xE1";
  segment.push_back(static_cast<char>(length >> 8));
  segment.push_back(static_cast<char>(length & 0xFF));
  return jpeg.substr(0, 2) + segment + payload + jpeg.substr(2);
}

// A HEIC with `items` more Exif items describing its primary picture, each of `extents` extents over
// `padding` bytes of the file: a few kilobytes of boxes that name items * extents * padding bytes.
// The meta box moves to the end (its old place becomes a free box), so no data moves.
inline std::string heicWithManyExifItems(const std::string& heic, int items, int extents,
                                         std::size_t padding) {
  using tavimond::heic::ByteWriter;
  using tavimond::heic::fourcc;
  const tavimond::heic::HeicFile file = tavimond::heic::parseHeic(heic);
  const auto box = [](ByteWriter& out, const char(&type)[5], const std::string& content, int version = -1) {
    if (version < 0) {
      out.boxHeader(fourcc(type), content.size());
    } else {
      out.fullBoxHeader(fourcc(type), content.size(), static_cast<std::uint8_t>(version), 0);
    }
    out.bytes(content);
  };
  std::string out = file.bytes;
  const tavimond::heic::BoxHeader& oldMeta = file.topBoxes[file.metaBox];
  out.replace(oldMeta.start + 4, 4, "free");
  ByteWriter paddingBox;
  box(paddingBox, "free", std::string(padding, '\0'));
  const std::uint64_t paddingAt = out.size() + 8;
  out += paddingBox.take();

  const std::uint32_t firstId = file.largestId + 1;
  ByteWriter iinf;
  iinf.u16(static_cast<std::uint16_t>(file.items.size() + static_cast<std::size_t>(items)));
  for (const auto& item : file.items)
    iinf.bytes(std::string_view(file.bytes).substr(item.box.start, item.box.size));
  for (int i = 0; i < items; ++i) {
    ByteWriter infe;
    infe.u16(static_cast<std::uint16_t>(firstId + static_cast<std::uint32_t>(i)));
    infe.u16(0);
    infe.u32(fourcc("Exif"));
    infe.cString("");
    box(iinf, "infe", infe.take(), 2);
  }
  ByteWriter iloc;
  iloc.u8(0x44);  // offsets and lengths of four bytes
  iloc.u8(0x00);  // no base offsets, no indexes
  iloc.u16(static_cast<std::uint16_t>(file.locations.items.size() + static_cast<std::size_t>(items)));
  const auto location = [&](std::uint32_t id, int method, const auto& add) {
    iloc.u16(static_cast<std::uint16_t>(id));
    iloc.u16(static_cast<std::uint16_t>(method));
    iloc.u16(0);
    add();
  };
  for (const auto& item : file.locations.items) {
    location(item.itemId, item.constructionMethod, [&] {
      iloc.u16(static_cast<std::uint16_t>(item.extents.size()));
      for (const auto& extent : item.extents) {
        iloc.u32(static_cast<std::uint32_t>(extent.position));
        iloc.u32(static_cast<std::uint32_t>(extent.length));
      }
    });
  }
  for (int i = 0; i < items; ++i) {
    location(firstId + static_cast<std::uint32_t>(i), 0, [&] {
      iloc.u16(static_cast<std::uint16_t>(extents));
      for (int e = 0; e < extents; ++e) {
        iloc.u32(static_cast<std::uint32_t>(paddingAt));
        iloc.u32(static_cast<std::uint32_t>(padding));
      }
    });
  }
  ByteWriter iref;
  for (const auto& reference : file.references) {
    ByteWriter entry;
    entry.u16(static_cast<std::uint16_t>(reference.fromItem));
    entry.u16(static_cast<std::uint16_t>(reference.toItems.size()));
    for (std::uint32_t to : reference.toItems) entry.u16(static_cast<std::uint16_t>(to));
    iref.boxHeader(reference.type, entry.size());
    iref.bytes(entry.take());
  }
  for (int i = 0; i < items; ++i) {
    ByteWriter cdsc;
    cdsc.u16(static_cast<std::uint16_t>(firstId + static_cast<std::uint32_t>(i)));
    cdsc.u16(1);
    cdsc.u16(static_cast<std::uint16_t>(file.primaryItem));
    box(iref, "cdsc", cdsc.take());
  }

  ByteWriter meta;
  for (std::size_t i = 0; i < file.metaChildren.size(); ++i) {
    const auto& child = file.metaChildren[i];
    if (i == file.iinfChild) {
      box(meta, "iinf", iinf.take(), 0);
    } else if (i == file.ilocChild) {
      box(meta, "iloc", iloc.take(), 1);
    } else if (!file.irefChild || i != *file.irefChild) {
      meta.bytes(std::string_view(file.bytes).substr(child.start, child.size));
    }
  }
  box(meta, "iref", iref.take(), 0);
  ByteWriter metaBox;
  box(metaBox, "meta", meta.take(), 0);
  return out + metaBox.take();
}

}  // namespace tavimond::testing::hostile
