#include <zlib.h>

#include <algorithm>
#include <functional>

#include "core/image/metadata_edit.hpp"
#include "core/image/structure_scan.hpp"

// A PNG's chunks before any library sees them. The picture library inflates every text chunk each
// time it opens the file, and the metadata library refuses any that inflates past its own small
// bound; here the text, Exif and colour profile chunks are bounded together.

namespace tavimond::image::detail {
namespace {

constexpr std::string_view kSignature{"\x89PNG\r\n\x1A\n", 8};
constexpr std::string_view kXmpKeyword{"XML:com.adobe.xmp"};
// A keyword has at most 79 bytes; the fields that follow it in an iTXt chunk are read from this much.
constexpr std::size_t kTextHeadBytes = 4096;

struct Chunk {
  std::uint64_t at = 0;  // of the length field
  std::uint32_t length = 0;
  std::string type;

  std::uint64_t dataAt() const { return at + 8; }
};

// Each chunk up to IEND in turn, until `visit` returns false. False when a chunk runs past the end of
// the file; a file that ends before IEND holds no more chunks that could claim anything, and passes.
bool forEachChunk(const FileWindow& file, const std::function<bool(const Chunk&)>& visit) {
  const std::uint64_t size = file.size();
  for (std::uint64_t at = kSignature.size(); size - at >= 8;) {
    const std::optional<std::string> header = file.read(at, 8);
    if (!header) return true;
    Chunk chunk;
    chunk.at = at;
    for (int i = 0; i < 4; ++i) chunk.length = (chunk.length << 8) | static_cast<unsigned char>((*header)[i]);
    chunk.type = header->substr(4, 4);
    // Length, type, data and CRC.
    if (chunk.length > size - at - 8 || size - at - 8 - chunk.length < 4) return false;
    if (chunk.type == "IEND" || !visit(chunk)) return true;
    at += 12 + std::uint64_t{chunk.length};
  }
  return true;
}

// Where a text chunk's words start, and whether they are compressed: after the keyword (and the
// method byte) in zTXt and iCCP, after the flag, method, language and translated keyword in iTXt.
// None for a chunk whose fields do not end within its head.
struct TextLayout {
  std::string keyword;
  std::uint64_t textAt = 0;  // from the chunk's data
  bool compressed = false;
  std::string head;  // the data up to textAt
};

std::optional<TextLayout> textLayout(const FileWindow& file, const Chunk& chunk) {
  const auto headBytes = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.length, kTextHeadBytes));
  const std::optional<std::string> head = file.read(chunk.dataAt(), headBytes);
  if (!head) return std::nullopt;
  std::size_t end = head->find('\0');
  if (end == std::string::npos) return std::nullopt;
  TextLayout layout;
  layout.keyword = head->substr(0, end);
  std::size_t at = end + 1;
  if (chunk.type == "zTXt" || chunk.type == "iCCP") {
    layout.compressed = true;
    at += 1;
  } else if (chunk.type == "iTXt") {
    if (head->size() - at < 2) return std::nullopt;
    layout.compressed = (*head)[at] != 0;
    at += 2;
    for (int field = 0; field < 2; ++field) {  // language and translated keyword
      end = head->find('\0', at);
      if (end == std::string::npos) return std::nullopt;
      at = end + 1;
    }
  }
  if (at > head->size()) return std::nullopt;
  layout.textAt = at;
  layout.head = head->substr(0, at);
  return layout;
}

bool isText(const std::string& type) { return type == "tEXt" || type == "zTXt" || type == "iTXt"; }

// What the chunk holds once inflated, charged to the budget; an XMP packet is held to its own bound too.
void chargeText(const FileWindow& file, const Chunk& chunk, MetadataBudget& budget) {
  const std::optional<TextLayout> layout = textLayout(file, chunk);
  if (!layout || !layout->compressed) {
    budget.charge(chunk.length, "PNG: a text chunk");
    return;
  }
  const bool xmp = layout->keyword == kXmpKeyword;
  const std::uint64_t limit =
      xmp ? std::min<std::uint64_t>(kMaxXmpPacketBytes, budget.remaining()) : budget.remaining();
  const std::uint64_t inflated =
      inflatedSize(file, chunk.dataAt() + layout->textAt, chunk.length - layout->textAt, limit);
  if (xmp && inflated > kMaxXmpPacketBytes)
    throw DamagedFile("PNG: the XMP chunk inflates to more than " + std::to_string(kMaxXmpPacketBytes) +
                      " bytes");
  budget.charge(inflated, chunk.type == "iCCP" ? "PNG: the colour profile" : "PNG: a compressed text chunk");
}

void appendChunk(std::string& out, std::string_view type, std::string_view data) {
  const auto length = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
  const std::size_t typeAt = out.size();
  out.append(type);
  out.append(data);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + typeAt), static_cast<uInt>(4 + data.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((crc >> shift) & 0xFF));
}

}  // namespace

bool pngStructureFits(const FileWindow& file) {
  MetadataBudget budget;
  return forEachChunk(file, [&](const Chunk& chunk) {
    if (isText(chunk.type) || chunk.type == "iCCP") {
      chargeText(file, chunk, budget);
    } else if (chunk.type == "eXIf") {
      budget.charge(chunk.length, "PNG: the Exif chunk");
      const std::optional<std::string> exif = file.read(chunk.dataAt(), chunk.length);
      if (exif && !exifLinksFit(*exif)) throw DamagedFile("PNG: the Exif directories link in a loop");
    }
    return true;
  });
}

std::string pngMetadataView(const FileWindow& file) {
  std::string view(kSignature);
  const auto keep = [&](const Chunk& chunk) {
    if (const std::optional<std::string> whole = file.read(chunk.at, 12 + std::size_t{chunk.length}))
      view += *whole;
  };
  forEachChunk(file, [&](const Chunk& chunk) {
    if (chunk.type == "IHDR" || chunk.type == "eXIf" || chunk.type == "iCCP") {
      keep(chunk);
      return true;
    }
    if (!isText(chunk.type)) return true;
    const std::optional<TextLayout> layout = textLayout(file, chunk);
    if (!layout || !layout->compressed) {
      keep(chunk);
      return true;
    }
    std::string text;
    inflatedSize(file, chunk.dataAt() + layout->textAt, chunk.length - layout->textAt,
                 kMaxMetadataBytesPerFile, &text);
    if (chunk.type == "zTXt") {
      appendChunk(view, "tEXt", layout->keyword + '\0' + text);
    } else {
      std::string head = layout->head;
      head[layout->keyword.size() + 1] = '\0';  // the compression flag
      head[layout->keyword.size() + 2] = '\0';  // and method
      appendChunk(view, "iTXt", head + text);
    }
    return true;
  });
  appendChunk(view, "IEND", "");
  return view;
}

std::string pngPictureView(const FileWindow& file) {
  std::string view(kSignature);
  forEachChunk(file, [&](const Chunk& chunk) {
    if (isText(chunk.type)) return true;
    if (const std::optional<std::string> whole = file.read(chunk.at, 12 + std::size_t{chunk.length}))
      view += *whole;
    return true;
  });
  appendChunk(view, "IEND", "");
  return view;
}

}  // namespace tavimond::image::detail
