#include "core/image/jpeg_metadata.hpp"

#include <vector>

#include "core/image/exif_description.hpp"
#include "core/image/exiv2_access.hpp"
#include "core/image/iptc_edit.hpp"
#include "core/image/jpeg_extended_xmp.hpp"
#include "core/image/libraries.hpp"
#include "core/image/tiff_structure.hpp"
#include "core/image/xmp_packet.hpp"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tavimond::image::detail {
namespace {

constexpr unsigned char kApp1 = 0xE1, kApp2 = 0xE2, kApp13 = 0xED, kStartOfScan = 0xDA;
constexpr std::string_view kExifSignature{"Exif\0\0", 6};
constexpr std::string_view kPhotoshopSignature{"Photoshop 3.0\0", 14};
constexpr std::string_view kMpfSignature{"MPF\0", 4};
constexpr std::size_t kMaxPayload = kMaxSegmentPayload;

struct Segment {
  unsigned char marker = 0;
  std::size_t start = 0;  // of the 0xFF
  std::size_t size = 0;   // marker and length included
  std::string_view payload;

  bool is(unsigned char m, std::string_view signature) const {
    return marker == m && payload.substr(0, signature.size()) == signature;
  }
};

struct Layout {
  std::vector<Segment> segments;  // from after SOI up to the start of scan
  std::size_t scanStart = 0;      // copied from here to the end as it stands
};

[[noreturn]] void damaged(const std::string& detail) { throw DamagedFile("JPEG: " + detail); }

Layout readLayout(std::string_view file) {
  if (file.size() < 4 || file.substr(0, 2) != "\xFF\xD8") damaged("no start of image");
  Layout layout;
  std::size_t at = 2;
  while (true) {
    while (at + 1 < file.size() && static_cast<unsigned char>(file[at]) == 0xFF &&
           static_cast<unsigned char>(file[at + 1]) == 0xFF)
      ++at;  // fill bytes
    if (at + 4 > file.size() || static_cast<unsigned char>(file[at]) != 0xFF) damaged("segments cut short");
    const auto marker = static_cast<unsigned char>(file[at + 1]);
    if (marker == kStartOfScan) {
      layout.scanStart = at;
      return layout;
    }
    if (marker == 0xD9) damaged("end of image before the picture");
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      layout.segments.push_back({marker, at, 2, {}});
      at += 2;
      continue;
    }
    const std::size_t length = (std::size_t{static_cast<unsigned char>(file[at + 2])} << 8) |
                               static_cast<unsigned char>(file[at + 3]);
    if (length < 2 || file.size() - (at + 2) < length) damaged("a segment runs past the end");
    layout.segments.push_back({marker, at, 2 + length, file.substr(at + 4, length - 2)});
    at += 2 + length;
  }
}

void appendSegment(std::string& out, unsigned char marker, std::string_view head, std::string_view body) {
  const std::size_t length = 2 + head.size() + body.size();
  out.push_back('\xFF');
  out.push_back(static_cast<char>(marker));
  out.push_back(static_cast<char>(length >> 8));
  out.push_back(static_cast<char>(length & 0xFF));
  out.append(head);
  out.append(body);
}

// A multi-picture index gives the places of the later pictures from its own position; when the
// segments after it change size, each of those places moves by the same amount.
// Only places that hold a picture move; an index entry that points elsewhere is left as it is.
std::string shiftedMpf(std::string_view file, const Segment& segment, std::int64_t shift) {
  const std::string_view payload = segment.payload;
  const std::size_t base = segment.start + 4 + kMpfSignature.size();
  std::string copy(payload);
  std::optional<TiffReader> reader = TiffReader::open(std::string_view(copy).substr(kMpfSignature.size()));
  std::optional<TiffDirectory> index = reader ? reader->directory(reader->firstDirectory()) : std::nullopt;
  const TiffEntry* entries = index ? index->find(0xB002) : nullptr;
  if (entries == nullptr || entries->count % 16 != 0) return copy;
  const bool bigEndian = copy[kMpfSignature.size()] == 'M';
  for (std::uint32_t i = 1; i < entries->count / 16; ++i) {
    const std::size_t at = std::size_t{entries->value} + i * 16 + 8;
    const std::optional<std::uint32_t> offset = reader->u32(at);
    if (!offset) break;
    if (*offset == 0 || base + *offset >= file.size() - 1 || file.substr(base + *offset, 2) != "\xFF\xD8")
      continue;
    const auto moved = static_cast<std::uint32_t>(static_cast<std::int64_t>(*offset) + shift);
    for (int b = 0; b < 4; ++b) {
      const int byte = bigEndian ? 3 - b : b;
      copy[kMpfSignature.size() + at + static_cast<std::size_t>(b)] =
          static_cast<char>((moved >> (8 * byte)) & 0xFF);
    }
  }
  return copy;
}

// The file's XMP with the edit applied: the standard packet and the extended packet it names, joined.
// An extended packet the standard one names but whose segments are all gone leaves nothing to keep;
// one with portions missing cannot be kept whole, and is damage.
std::optional<JpegXmp> editedXmp(const std::vector<Segment>& segments, std::optional<std::size_t> xmpAt,
                                 const std::vector<std::size_t>& extendedAt, const MetadataEdit& edit) {
  const auto lock = lockXmp();
  Exiv2::XmpData xmp =
      decodeXmp(xmpAt ? segments[*xmpAt].payload.substr(kStandardXmpSignature.size()) : std::string_view());
  if (const std::optional<std::string> guid = extendedXmpGuid(xmp)) {
    ExtendedXmpJoiner joiner(*guid);
    for (std::size_t i : extendedAt)
      if (const std::optional<ExtendedXmpPortion> portion = extendedXmpPortion(segments[i].payload))
        joiner.add(*portion);
    switch (joiner.state()) {
      case ExtendedXmpJoiner::State::none: break;
      case ExtendedXmpJoiner::State::broken: damaged("the extended XMP is incomplete or too large");
      case ExtendedXmpJoiner::State::complete: mergeExtendedXmp(xmp, decodeXmp(joiner.take())); break;
    }
  }
  applyEdit(xmp, edit);
  return splitJpegXmp(std::move(xmp));
}

}  // namespace

std::optional<ByteParts> writeJpegMetadata(std::string_view file, const MetadataEdit& edit) {
  const Layout layout = readLayout(file);
  const std::vector<Segment>& segments = layout.segments;

  std::optional<std::size_t> xmpAt, mpfAt, exifAt;
  std::vector<std::size_t> photoshopAt, extendedAt;
  std::size_t insertAfter = 0;  // segments before the new XMP segment, when there is none yet
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& segment = segments[i];
    if (!xmpAt && segment.is(kApp1, kStandardXmpSignature)) xmpAt = i;
    if (segment.is(kApp1, kExtendedXmpSignature)) extendedAt.push_back(i);
    if (!exifAt && segment.is(kApp1, kExifSignature)) exifAt = i;
    if (!mpfAt && segment.is(kApp2, kMpfSignature)) mpfAt = i;
    if (segment.is(kApp13, kPhotoshopSignature)) photoshopAt.push_back(i);
    if (i == insertAfter && (segment.marker == 0xE0 || segment.is(kApp1, kExifSignature)))
      insertAfter = i + 1;
  }

  const std::optional<JpegXmp> xmp = editedXmp(segments, xmpAt, extendedAt, edit);
  if (!xmp) return std::nullopt;

  std::optional<std::string> photoshop;
  if (!photoshopAt.empty()) {
    std::string resources;
    for (std::size_t i : photoshopAt)
      resources.append(segments[i].payload.substr(kPhotoshopSignature.size()));
    photoshop = editPhotoshopIptc(resources, edit);
  }
  std::optional<std::string> exif;
  if (exifAt) {
    exif = editImageDescription(segments[*exifAt].payload.substr(kExifSignature.size()), edit,
                                kMaxPayload - kExifSignature.size());
  }

  // The new segments, each in the place of the one it replaces; the extended XMP follows the standard
  // packet, and its old segments go. XMP with no property left takes no segment at all.
  std::vector<std::string> replacement(segments.size() + 1);
  std::vector<bool> replaced(segments.size() + 1, false);
  std::string xmpSegments;
  if (!xmp->standard.empty()) {
    appendSegment(xmpSegments, kApp1, kStandardXmpSignature, xmp->standard);
    xmpSegments.append(extendedXmpSegments(*xmp));
  }
  const std::size_t xmpSlot = xmpAt.value_or(segments.size());
  replacement[xmpSlot] = std::move(xmpSegments);
  replaced[xmpSlot] = true;
  for (std::size_t i : extendedAt) replaced[i] = true;
  if (photoshop) {
    for (std::size_t i : photoshopAt) replaced[i] = true;
    constexpr std::size_t kChunk = kMaxPayload - kPhotoshopSignature.size();
    for (std::size_t at = 0; at < photoshop->size(); at += kChunk)
      appendSegment(replacement[photoshopAt.front()], kApp13, kPhotoshopSignature,
                    std::string_view(*photoshop).substr(at, kChunk));
  }
  if (exif) {
    replaced[*exifAt] = true;
    appendSegment(replacement[*exifAt], kApp1, kExifSignature, *exif);
  }

  // How much the bytes after the multi-picture index move.
  std::int64_t shift = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const bool after = mpfAt && i > *mpfAt;
    if (after && replaced[i]) shift += std::int64_t(replacement[i].size()) - std::int64_t(segments[i].size);
  }
  if (!xmpAt && mpfAt && insertAfter > *mpfAt) shift += std::int64_t(replacement[xmpSlot].size());

  ByteParts out;
  out.keep(file.substr(0, 2));
  for (std::size_t i = 0; i <= segments.size(); ++i) {
    if (!xmpAt && i == insertAfter && !replacement[xmpSlot].empty()) out.add(std::move(replacement[xmpSlot]));
    if (i == segments.size()) break;
    const Segment& segment = segments[i];
    if (replaced[i]) {
      if (!replacement[i].empty()) out.add(std::move(replacement[i]));
    } else if (mpfAt && i == *mpfAt && shift != 0) {
      std::string moved;
      appendSegment(moved, segment.marker, {}, shiftedMpf(file, segment, shift));
      out.add(std::move(moved));
    } else {
      out.keep(file.substr(segment.start, segment.size));
    }
  }
  out.keep(file.substr(layout.scanStart));
  return out;
}

}  // namespace tavimond::image::detail
