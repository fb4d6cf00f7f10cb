#include "core/image/png_metadata.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "core/image/exif_description.hpp"
#include "core/image/iptc_edit.hpp"

namespace tavimond::image::detail {
namespace {

constexpr std::string_view kSignature{"\x89PNG\r\n\x1A\n", 8};
constexpr std::string_view kXmpKeyword{"XML:com.adobe.xmp\0", 18};
constexpr std::string_view kIptcKeyword{"Raw profile type iptc\0", 22};
constexpr std::string_view kExifKeyword{"Raw profile type exif\0", 22};
constexpr std::string_view kApp1Keyword{"Raw profile type APP1\0", 22};
constexpr std::string_view kExifHeader{"Exif\0\0", 6};
constexpr std::size_t kMaxChunk = 0x7FFFFFFF;

struct Chunk {
  std::size_t start = 0;
  std::size_t size = 0;  // length, type, data and CRC
  std::string_view type;
  std::string_view data;
};

[[noreturn]] void damaged(const std::string& detail) { throw DamagedFile("PNG: " + detail); }

std::uint32_t bigEndian32(std::string_view bytes) {
  return (std::uint32_t{static_cast<unsigned char>(bytes[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(bytes[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(bytes[2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(bytes[3])};
}

void appendBigEndian32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The chunks up to and including IEND; what follows IEND is copied by the caller.
std::vector<Chunk> readChunks(std::string_view file) {
  if (file.substr(0, kSignature.size()) != kSignature) damaged("no signature");
  std::vector<Chunk> chunks;
  std::size_t at = kSignature.size();
  while (chunks.empty() || chunks.back().type != "IEND") {
    if (file.size() - at < 12) damaged("chunks cut short");
    const std::uint32_t length = bigEndian32(file.substr(at, 4));
    if (length > kMaxChunk || file.size() - at - 12 < length) damaged("a chunk runs past the end");
    chunks.push_back({at, 12 + std::size_t{length}, file.substr(at + 4, 4), file.substr(at + 8, length)});
    at += 12 + std::size_t{length};
  }
  return chunks;
}

// A zlib stream inflated, refused as damage as soon as it grows past the largest packet this program
// accepts: a chunk of a few kilobytes may claim gigabytes.
std::string inflated(std::string_view compressed, const char* what) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) damaged("zlib");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char buffer[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = sizeof buffer - stream.avail_out;
    if (produced > kMaxXmpPacketBytes - out.size()) {
      inflateEnd(&stream);
      damaged(std::string(what) + " inflates to more than " + std::to_string(kMaxXmpPacketBytes) + " bytes");
    }
    out.append(buffer, produced);
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) damaged(std::string(what) + " does not inflate");
  return out;
}

std::string deflated(std::string_view text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                static_cast<uLong>(text.size()), Z_BEST_COMPRESSION) != Z_OK)
    damaged("zlib");
  out.resize(size);
  return out;
}

// The text of a tEXt or zTXt chunk with `keyword`; none for other chunks.
std::optional<std::string> textOf(const Chunk& chunk, std::string_view keyword) {
  if ((chunk.type != "tEXt" && chunk.type != "zTXt") || chunk.data.substr(0, keyword.size()) != keyword)
    return std::nullopt;
  const std::string_view rest = chunk.data.substr(keyword.size());
  if (chunk.type == "tEXt") return std::string(rest);
  if (rest.empty()) damaged("a text chunk is cut short");
  return inflated(rest.substr(1), "a text chunk");
}

// The packet of an iTXt chunk: keyword, compression flag and method, language, translated keyword,
// text; or of a tEXt or zTXt chunk of the same keyword, as some converters write it. None for other
// chunks.
std::optional<std::string> xmpPacketOf(const Chunk& chunk) {
  if (chunk.type == "tEXt" || chunk.type == "zTXt") return textOf(chunk, kXmpKeyword);
  if (chunk.type != "iTXt" || chunk.data.substr(0, kXmpKeyword.size()) != kXmpKeyword) return std::nullopt;
  std::string_view rest = chunk.data.substr(kXmpKeyword.size());
  if (rest.size() < 2) damaged("the XMP chunk is cut short");
  const bool compressed = rest[0] != 0;
  rest.remove_prefix(2);
  for (int field = 0; field < 2; ++field) {  // language and translated keyword
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) damaged("the XMP chunk is cut short");
    rest.remove_prefix(end + 1);
  }
  if (compressed && rest.size() > 0xFFFFFFFFu) damaged("the XMP chunk is too large");
  return compressed ? inflated(rest, "the XMP chunk") : std::string(rest);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A raw profile as text: a newline, the profile's name, a newline, its length in bytes, a newline, then
// the bytes in hexadecimal digits broken into lines.
std::string rawProfileBytes(std::string_view text) {
  std::size_t at = text.find('\n', 1);
  if (text.empty() || text[0] != '\n' || at == std::string_view::npos) damaged("a raw profile has no header");
  std::size_t length = 0;
  for (++at; at < text.size() && text[at] == ' '; ++at) {
  }
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    if (length > kMaxChunk) damaged("a raw profile is too long");
    length = length * 10 + static_cast<std::size_t>(text[at] - '0');
  }
  std::string bytes;
  bytes.reserve(std::min(length, text.size() / 2));  // the length is the file's word, the text its bytes
  int high = -1;
  for (; at < text.size() && bytes.size() < length; ++at) {
    const int digit = hexDigit(text[at]);
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<char>(high << 4 | digit));
      high = -1;
    }
  }
  if (bytes.size() != length) damaged("a raw profile is cut short");
  return bytes;
}

std::string rawProfileText(std::string_view name, std::string_view bytes) {
  char length[16];
  std::snprintf(length, sizeof length, "%8zu", bytes.size());
  std::string text = "\n" + std::string(name) + "\n" + length;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 36 == 0) text.push_back('\n');
    text.push_back(kDigits[static_cast<unsigned char>(bytes[i]) >> 4]);
    text.push_back(kDigits[static_cast<unsigned char>(bytes[i]) & 0xF]);
  }
  text.push_back('\n');
  return text;
}

void appendChunk(std::string& out, std::string_view type, std::string_view data) {
  appendBigEndian32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t typeAt = out.size();
  out.append(type);
  out.append(data);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + typeAt), static_cast<uInt>(4 + data.size()));
  appendBigEndian32(out, static_cast<std::uint32_t>(crc));
}

std::string chunkBytes(std::string_view type, std::string_view data) {
  std::string bytes;
  appendChunk(bytes, type, data);
  return bytes;
}

// The name a raw profile gives itself on its first line.
std::string_view rawProfileName(std::string_view text) {
  const std::size_t end = text.find('\n', 1);
  return text.empty() || end == std::string_view::npos ? std::string_view() : text.substr(1, end - 1);
}

// A raw profile chunk with new profile bytes, in the chunk's own form (tEXt, or deflated zTXt).
std::string rawProfileChunk(const Chunk& old, std::string_view keyword, std::string_view name,
                            std::string_view bytes) {
  const std::string profile = rawProfileText(name, bytes);
  std::string data(keyword);
  if (old.type == "tEXt") {
    data.append(profile);
  } else {
    data.push_back('\0');  // deflate
    data.append(deflated(profile));
  }
  return chunkBytes(old.type, data);
}

// An IPTC block kept as a raw profile (the way several tools keep IPTC in a PNG) with the edit applied.
std::optional<std::string> editedIptc(const Chunk& chunk, const std::string& text, const MetadataEdit& edit) {
  const std::string block = rawProfileBytes(text);
  const std::optional<std::string> edited =
      block.starts_with("8BIM") ? editPhotoshopIptc(block, edit) : editRawIptc(block, edit);
  if (!edited) return std::nullopt;
  return rawProfileChunk(chunk, kIptcKeyword, "iptc", *edited);
}

// An Exif chunk, or an Exif block kept as a raw profile, with its ImageDescription in step. A raw
// profile that does not parse is left as it is: it holds no description anyone reads.
std::optional<std::string> editedExif(const Chunk& chunk, const MetadataEdit& edit) {
  if (chunk.type == "eXIf") {
    const std::optional<std::string> tiff = editImageDescription(chunk.data, edit, kMaxChunk);
    return tiff ? std::optional<std::string>(chunkBytes("eXIf", *tiff)) : std::nullopt;
  }
  for (std::string_view keyword : {kExifKeyword, kApp1Keyword}) {
    try {
      const std::optional<std::string> text = textOf(chunk, keyword);
      if (!text) continue;
      const std::string block = rawProfileBytes(*text);
      const std::size_t header = block.starts_with(kExifHeader) ? kExifHeader.size() : 0;
      const std::optional<std::string> tiff =
          editImageDescription(std::string_view(block).substr(header), edit, kMaxChunk / 2 - header);
      if (!tiff) return std::nullopt;
      return rawProfileChunk(chunk, keyword, rawProfileName(*text), block.substr(0, header) + *tiff);
    } catch (const DamagedFile&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The chunks other than the XMP that the edit changes, by their index: the first IPTC raw profile, and
// every Exif block (a file that holds two keeps both in step).
std::map<std::size_t, std::string> editedChunks(const std::vector<Chunk>& chunks, const MetadataEdit& edit) {
  std::map<std::size_t, std::string> edited;
  bool iptcSeen = false;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (!iptcSeen) {
      if (const std::optional<std::string> text = textOf(chunks[i], kIptcKeyword)) {
        iptcSeen = true;
        if (std::optional<std::string> chunk = editedIptc(chunks[i], *text, edit))
          edited[i] = std::move(*chunk);
        continue;
      }
    }
    if (std::optional<std::string> chunk = editedExif(chunks[i], edit)) edited[i] = std::move(*chunk);
  }
  return edited;
}

}  // namespace

std::optional<ByteParts> writePngMetadata(std::string_view file, const MetadataEdit& edit) {
  const std::vector<Chunk> chunks = readChunks(file);
  if (chunks.front().type != "IHDR") damaged("no header chunk first");
  std::optional<std::size_t> xmpAt;
  std::string oldPacket;
  for (std::size_t i = 0; i < chunks.size() && !xmpAt; ++i) {
    if (std::optional<std::string> packet = xmpPacketOf(chunks[i])) {
      xmpAt = i;
      oldPacket = std::move(*packet);
    }
  }
  const std::optional<std::string> packet = mergeXmpPacket(oldPacket, edit);
  if (!packet || packet->size() > kMaxChunk - 32) return std::nullopt;
  std::string data(kXmpKeyword);
  data.append(std::string_view("\0\0\0\0", 4));  // not compressed, no method, no language, no translation
  data.append(*packet);

  const std::map<std::size_t, std::string> edited = editedChunks(chunks, edit);

  // XMP with nothing left in it takes no chunk at all.
  ByteParts out;
  out.keep(file.substr(0, kSignature.size()));
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (xmpAt && i == *xmpAt) {
      if (!packet->empty()) out.add(chunkBytes("iTXt", data));
      continue;
    }
    if (auto it = edited.find(i); it != edited.end()) {
      out.add(it->second);
    } else {
      out.keep(file.substr(chunks[i].start, chunks[i].size));
    }
    if (!xmpAt && i == 0 && !packet->empty()) out.add(chunkBytes("iTXt", data));
  }
  const Chunk& last = chunks.back();
  out.keep(file.substr(last.start + last.size));
  return out;
}

}  // namespace tavimond::image::detail
