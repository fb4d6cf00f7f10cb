#pragma once

// Hand-built HEIC files: one real coded picture (taken from a heif-enc file) laid out in the box
// variants that encoders differ in (item location versions and field sizes, base offsets, data
// before meta, split extents, XMP in idat, mdat headers), plus the oddities the editor must refuse.

#include <string>
#include <vector>

#include "core/photo/heic/box_io.hpp"
#include "core/photo/heic/heic_file.hpp"
#include "heic_fixtures.hpp"

namespace tavimond::testing::heic {

using tavimond::heic::ByteWriter;
using tavimond::heic::fourcc;

struct Pieces {
  std::string properties;  // the iprp box, whose associations name item 1
  std::string picture;     // the coded picture of item 1
};

inline const Pieces& pieces() {
  static const Pieces made = [] {
    const auto file = tavimond::heic::parseHeic(makeHeic({.width = 64, .height = 64}));
    Pieces p;
    for (const auto& child : file.metaChildren) {
      if (child.type == fourcc("iprp")) p.properties = file.bytes.substr(child.start, child.size);
    }
    p.picture = tavimond::heic::itemPayload(file, file.primaryItem);
    return p;
  }();
  return made;
}

struct Variant {
  std::string name{};
  int ilocVersion = 1;
  unsigned offsetSize = 4, lengthSize = 4, baseOffsetSize = 0;
  bool dataBeforeMeta = false;  // mdat between ftyp and meta
  bool splitPicture = false;    // the picture in two extents with other bytes between them
  bool pictureInIdat = false;   // the picture in idat (after the XMP when that is there too)
  enum class Xmp { none, inMdat, inIdat, overPicture } xmp = Xmp::none;
  std::string xmpEncoding{};  // content_encoding of the XMP item
  enum class MdatHeader { plain, sizeToEnd, large } mdatHeader = MdatHeader::plain;
  int pictureMethod = 0;      // construction method written for the picture
  int pictureDataRef = 0;     // data_reference_index written for the picture
  std::string extraTopBox{};  // a top-level box type appended after everything
  std::string packet = samplePacket("Old title");
};

inline void box(ByteWriter& out, const char (&type)[5], const std::string& content) {
  out.boxHeader(fourcc(type), content.size());
  out.bytes(content);
}
inline void fullBox(ByteWriter& out, const char (&type)[5], int version, const std::string& content) {
  out.fullBoxHeader(fourcc(type), content.size(), std::uint8_t(version), 0);
  out.bytes(content);
}

struct Extent {
  std::uint64_t position, length;
};

inline std::string buildMeta(const Variant& v, const std::vector<Extent>& picture, const Extent& xmp,
                             const std::string& idat) {
  const bool hasXmp = v.xmp != Variant::Xmp::none;
  const bool wideIds = v.ilocVersion >= 2;
  ByteWriter meta;
  {
    ByteWriter hdlr;
    hdlr.u32(0);
    hdlr.u32(fourcc("pict"));
    hdlr.bytes(std::string(12, '\0'));
    hdlr.cString("");
    fullBox(meta, "hdlr", 0, hdlr.take());
  }
  {
    ByteWriter pitm;
    pitm.u16(1);
    fullBox(meta, "pitm", 0, pitm.take());
  }
  {
    ByteWriter iloc;
    iloc.u8(std::uint8_t(v.offsetSize << 4 | v.lengthSize));
    iloc.u8(std::uint8_t(v.baseOffsetSize << 4));
    const auto id = [&](std::uint32_t value) { wideIds ? iloc.u32(value) : iloc.u16(std::uint16_t(value)); };
    const auto item = [&](std::uint32_t itemId, int method, int dataRef, const std::vector<Extent>& extents) {
      id(itemId);
      if (v.ilocVersion >= 1) iloc.u16(std::uint16_t(method));
      iloc.u16(std::uint16_t(dataRef));
      // With base offsets, the base is the first extent and the offsets count from it.
      const std::uint64_t base = v.baseOffsetSize > 0 ? extents.front().position : 0;
      iloc.uN(base, v.baseOffsetSize);
      iloc.u16(std::uint16_t(extents.size()));
      for (const Extent& e : extents) {
        iloc.uN(e.position - base, v.offsetSize);
        iloc.uN(e.length, v.lengthSize);
      }
    };
    id(hasXmp ? 2 : 1);
    item(1, v.pictureInIdat ? 1 : v.pictureMethod, v.pictureDataRef, picture);
    if (hasXmp) item(2, v.xmp == Variant::Xmp::inIdat ? 1 : 0, 0, {xmp});
    fullBox(meta, "iloc", v.ilocVersion, iloc.take());
  }
  {
    ByteWriter iinf;
    iinf.u16(hasXmp ? 2 : 1);
    ByteWriter image;
    image.u16(1);
    image.u16(0);
    image.u32(fourcc("hvc1"));
    image.cString("");
    fullBox(iinf, "infe", 2, image.take());
    if (hasXmp) {
      ByteWriter xmpInfo;
      xmpInfo.u16(2);
      xmpInfo.u16(0);
      xmpInfo.u32(fourcc("mime"));
      xmpInfo.cString("XMP");
      xmpInfo.cString("application/rdf+xml");
      if (!v.xmpEncoding.empty()) xmpInfo.cString(v.xmpEncoding);
      fullBox(iinf, "infe", 2, xmpInfo.take());
    }
    fullBox(meta, "iinf", 0, iinf.take());
  }
  if (hasXmp) {
    ByteWriter iref;
    ByteWriter cdsc;
    cdsc.u16(2);
    cdsc.u16(1);
    cdsc.u16(1);
    box(iref, "cdsc", cdsc.take());
    fullBox(meta, "iref", 0, iref.take());
  }
  meta.bytes(pieces().properties);
  if (!idat.empty()) box(meta, "idat", idat);
  ByteWriter out;
  fullBox(out, "meta", 0, meta.take());
  return out.take();
}

inline std::string buildVariant(const Variant& v) {
  const std::string& picture = pieces().picture;
  const bool xmpInMdat = v.xmp == Variant::Xmp::inMdat;
  const std::string gap = "gap!";
  const std::size_t half = picture.size() / 2;

  // mdat and idat content: [packet] picture, or the picture's halves around a gap.
  const std::string pictureBytes =
      v.splitPicture ? picture.substr(0, half) + gap + picture.substr(half) : picture;
  const std::string idat =
      (v.xmp == Variant::Xmp::inIdat ? v.packet : "") + (v.pictureInIdat ? pictureBytes : "");
  const std::string mdat = (xmpInMdat ? v.packet : "") + (v.pictureInIdat ? "" : pictureBytes);
  const std::uint64_t pictureAt =
      v.pictureInIdat ? idat.size() - pictureBytes.size() : mdat.size() - pictureBytes.size();
  ByteWriter ftyp;
  box(ftyp, "ftyp", std::string("heic\0\0\0\0mif1heic", 16));
  const std::uint64_t mdatHeader = v.mdatHeader == Variant::MdatHeader::large ? 16 : 8;

  const auto layout = [&](std::uint64_t metaSize) {
    const std::uint64_t mdatContent = ftyp.size() + (v.dataBeforeMeta ? 0 : metaSize) + mdatHeader;
    const std::uint64_t pictureSpace = v.pictureInIdat ? 0 : mdatContent;
    std::vector<Extent> pictureExtents;
    if (v.splitPicture) {
      pictureExtents = {{pictureSpace + pictureAt, half},
                        {pictureSpace + pictureAt + half + gap.size(), picture.size() - half}};
    } else {
      pictureExtents = {{pictureSpace + pictureAt, picture.size()}};
    }
    Extent xmp{0, v.packet.size()};
    if (xmpInMdat) xmp.position = mdatContent;
    if (v.xmp == Variant::Xmp::overPicture) xmp = pictureExtents.front();
    return buildMeta(v, pictureExtents, xmp, idat);
  };
  const std::string meta = layout(layout(0).size());

  ByteWriter data;
  if (v.mdatHeader == Variant::MdatHeader::plain) {
    box(data, "mdat", mdat);
  } else if (v.mdatHeader == Variant::MdatHeader::large) {
    data.u32(1);
    data.u32(fourcc("mdat"));
    data.u64(16 + mdat.size());
    data.bytes(mdat);
  } else {
    data.u32(0);
    data.u32(fourcc("mdat"));
    data.bytes(mdat);
  }
  std::string file = ftyp.take();
  file += v.dataBeforeMeta ? data.str() + meta : meta + data.str();
  if (!v.extraTopBox.empty()) {
    ByteWriter extra;
    extra.boxHeader(tavimond::heic::fourcc("free"), 0);
    std::string bytes = extra.take();
    bytes.replace(4, 4, v.extraTopBox);
    file += bytes;
  }
  return file;
}

}  // namespace tavimond::testing::heic
