#include <functional>

#include "core/image/metadata_edit.hpp"
#include "core/image/structure_scan.hpp"

// A JPEG's segments before its picture, walked before any library sees the file: every segment there
// is charged to the file's metadata budget, and the Exif block's directories must not link in a loop
// (the picture library follows every link it meets, again and again).

namespace tavimond::image::detail {
namespace {

constexpr unsigned char kApp1 = 0xE1, kStartOfScan = 0xDA, kEndOfImage = 0xD9;
constexpr std::string_view kExifSignature{"Exif\0\0", 6};
// Stray bytes between two segments that decoders pass over with a warning; a file with more is no JPEG.
constexpr std::uint64_t kMaxStrayBytes = 4096;

struct Segment {
  std::uint64_t at = 0;  // of its marker
  unsigned char marker = 0;
  std::uint64_t size = 0;  // marker and length included
};

// Each segment up to and with the start of scan, in turn. False when the bytes are no JPEG: a segment
// that runs past the end, no marker where one must be, or the end before the picture.
bool forEachSegment(const FileWindow& file, const std::function<void(const Segment&)>& visit) {
  const std::optional<std::string> start = file.read(0, 2);
  if (!start || *start != "\xFF\xD8") return false;
  std::uint64_t count = 0;
  for (std::uint64_t at = 2;;) {
    std::optional<std::string> head = file.read(at, 2);
    for (std::uint64_t stray = 0; head && static_cast<unsigned char>((*head)[0]) != 0xFF; ++stray) {
      if (stray == kMaxStrayBytes) return false;
      head = file.read(++at, 2);
    }
    if (!head) return false;
    const auto marker = static_cast<unsigned char>((*head)[1]);
    if (marker == 0xFF) {  // a fill byte
      ++at;
      continue;
    }
    if (marker == kEndOfImage) return false;
    if (++count > kMaxJpegSegments) throw DamagedFile("JPEG: more segments than any photo has");
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      visit({at, marker, 2});
      at += 2;
      continue;
    }
    const std::optional<std::string> lengthBytes = file.read(at + 2, 2);
    if (!lengthBytes) return false;
    const std::uint64_t length = (std::uint64_t{static_cast<unsigned char>((*lengthBytes)[0])} << 8) |
                                 static_cast<unsigned char>((*lengthBytes)[1]);
    if (length < 2 || file.size() - at - 2 < length) return false;
    visit({at, marker, 2 + length});
    if (marker == kStartOfScan) return true;
    at += 2 + length;
  }
}

}  // namespace

bool jpegStructureFits(const FileWindow& file) {
  MetadataBudget budget;
  bool exifSeen = false;
  return forEachSegment(file, [&](const Segment& segment) {
    budget.charge(segment.size, "JPEG: the segments before the picture");
    if (segment.marker != kApp1 || exifSeen || segment.size < 4 + kExifSignature.size()) return;
    const std::optional<std::string> payload = file.read(segment.at + 4, segment.size - 4);
    if (!payload || !payload->starts_with(kExifSignature)) return;
    exifSeen = true;
    if (!exifLinksFit(std::string_view(*payload).substr(kExifSignature.size())))
      throw DamagedFile("JPEG: the Exif directories link in a loop");
  });
}

std::optional<std::string> jpegMetadataView(const FileWindow& file) {
  std::uint64_t end = 0;
  if (!forEachSegment(file, [&](const Segment& segment) { end = segment.at + segment.size; }) || end == 0)
    return std::nullopt;
  std::optional<std::string> view = file.read(0, static_cast<std::size_t>(end));
  if (view) view->append("\xFF\xD9");
  return view;
}

}  // namespace tavimond::image::detail
