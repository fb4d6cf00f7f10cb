/*
 * Applies an edit of title, description and keywords to IPTC data, held either in a run of
 * Photoshop image resources or in a bare block. Both entry points decode the data with exiv2, let
 * updateIptc change it and encode the result. They return none when there is no IPTC data or its
 * character set is not recognised, and throw DamagedFile when the data does not parse. updateIptc
 * recodes the old text before it adds the new and declares UTF-8 last, so one character set holds
 * for the whole block. The Photoshop path then renews the stored digest from the rebuilt block.
 */
#include "core/image/iptc_edit.hpp"

#include <array>
#include <cstdint>

#include "core/base/md5.hpp"
#include "core/text/text.hpp"
#include "core/text/windows1252.hpp"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tavimond::image::detail {
namespace {

const char* const kCharacterSet = "Iptc.Envelope.CharacterSet";
// The ISO 2022 escape sequences IPTC writers use: UTF-8, and ISO 8859-1 designated as G1.
constexpr std::string_view kUtf8 = "\x1B%G";
constexpr std::string_view kLatin1G1a = "\x1B.A";
constexpr std::string_view kLatin1G1b = "\x1B-A";

enum class Charset { utf8, latin1, windows1252, unreadable };

// Photoshop's image resources that hold the IPTC block and the MD5 digest of that block.
constexpr std::uint16_t kIptcResource = 0x0404;
constexpr std::uint16_t kIptcDigestResource = 0x0425;

// The character set is left out because it holds an escape sequence, which must be neither judged
// nor recoded as text.
bool isText(const Exiv2::Iptcdatum& datum) {
  return datum.typeId() == Exiv2::string && datum.key() != kCharacterSet;
}

// A declaration outranks what the bytes look like. Without one, a single text that is not valid
// UTF-8, such as "caf\xE9", makes the whole block count as Windows-1252.
Charset charsetOf(const Exiv2::IptcData& iptc) {
  auto declared = iptc.findKey(Exiv2::IptcKey(kCharacterSet));
  if (declared != iptc.end()) {
    const std::string value = declared->toString();
    if (value == kUtf8) return Charset::utf8;
    if (value == kLatin1G1a || value == kLatin1G1b) return Charset::latin1;
    // An unknown sequence is not guessed at, since recoding from the wrong character set would
    // garble the old text.
    return Charset::unreadable;
  }
  for (const Exiv2::Iptcdatum& datum : iptc) {
    if (isText(datum) && !text::isValidUtf8(datum.toString())) return Charset::windows1252;
  }
  return Charset::utf8;
}

// A Latin-1 byte equals its code point, so E9 becomes U+00E9, written C3 A9. No byte grows to more
// than two, which is what the reserve allows for.
std::string latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) text::appendUtf8(out, c);
  return out;
}

void removeAll(Exiv2::IptcData& iptc, const char* key) {
  const std::string name = Exiv2::IptcKey(key).key();
  for (auto it = iptc.begin(); it != iptc.end();) it = it->key() == name ? iptc.erase(it) : std::next(it);
}

std::uint32_t bigEndian(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Sets a dataset that may occur once; copies of it (from a second IPTC block, say) go.
void setString(Exiv2::IptcData& iptc, const char* key, const std::string& text) {
  Exiv2::StringValue value(text);
  auto old = iptc.findKey(Exiv2::IptcKey(key));
  if (old == iptc.end()) {
    iptc.add(Exiv2::IptcKey(key), &value);
    return;
  }
  old->setValue(&value);
  const std::string name = old->key();
  // findKey gives the first match, so further copies can only stand after it.
  for (auto it = std::next(old); it != iptc.end();) it = it->key() == name ? iptc.erase(it) : std::next(it);
}

}  // namespace

// The limit counts bytes, but the cut falls between characters: "café" has 5 bytes, and with a
// limit of 4 the end stays at 3, giving "caf". A first character wider than the limit leaves an
// empty string.
std::string cutAtCharacter(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = 0;
  for (std::size_t boundary : text::characterBoundaries(text)) {
    if (boundary > limit) break;
    end = boundary;
  }
  return std::string(text.substr(0, end));
}

bool updateIptc(Exiv2::IptcData& iptc, const MetadataEdit& edit) {
  const Charset charset = charsetOf(iptc);
  // Returns before any dataset is touched, so refused data stays as it was.
  if (charset == Charset::unreadable) return false;
  // This must come before the new values are set. They are UTF-8 already, and recoding C3 A9 as
  // Latin-1 would turn it into C3 83 C2 A9.
  if (charset == Charset::latin1 || charset == Charset::windows1252) {
    for (Exiv2::Iptcdatum& datum : iptc) {
      if (!isText(datum)) continue;
      const std::string bytes = datum.toString();
      datum.setValue(charset == Charset::latin1 ? latin1ToUtf8(bytes) : text::windows1252ToUtf8(bytes));
    }
  }
  // New text wins over the remove flag; with neither, the old title stays, recoded if need be. The
  // description follows the same rule.
  if (!edit.title.empty()) {
    setString(iptc, "Iptc.Application2.ObjectName", cutAtCharacter(edit.title, kIptcObjectNameBytes));
  } else if (edit.removeTitle) {
    removeAll(iptc, "Iptc.Application2.ObjectName");
  }
  if (!edit.description.empty()) {
    setString(iptc, "Iptc.Application2.Caption", cutAtCharacter(edit.description, kIptcCaptionBytes));
  } else if (edit.removeDescription) {
    removeAll(iptc, "Iptc.Application2.Caption");
  }
  // The keywords are replaced as a set, not merged; an empty list with removeKeywords set just
  // clears them.
  if (!edit.keywords.empty() || edit.removeKeywords) {
    const Exiv2::IptcKey keywords("Iptc.Application2.Keywords");
    removeAll(iptc, "Iptc.Application2.Keywords");
    for (const std::string& keyword : edit.keywords) {
      const std::string cut = cutAtCharacter(keyword, kIptcKeywordBytes);
      if (cut.empty()) continue;
      Exiv2::StringValue value(cut);
      iptc.add(keywords, &value);
    }
  }
  // Written even when no text was recoded, and only now because charsetOf had to see the old
  // declaration.
  setString(iptc, kCharacterSet, std::string(kUtf8));
  return true;
}

std::optional<std::string> editPhotoshopIptc(std::string_view resources, const MetadataEdit& edit) {
  const auto* begin = reinterpret_cast<const Exiv2::byte*>(resources.data());
  const auto* end = begin + resources.size();
  std::string iptcBytes;
  const Exiv2::byte* record = nullptr;
  uint32_t headerSize = 0, dataSize = 0;
  // IPTC data may be spread over several resources, so their contents are joined in order and
  // decoded as one block.
  for (const Exiv2::byte* at = begin; at < end;) {
    const int found =
        Exiv2::Photoshop::locateIptcIrb(at, static_cast<long>(end - at), &record, &headerSize, &dataSize);
    // 3 means that no further IPTC resource was found, the normal end of the search; other nonzero
    // results mean damage.
    if (found == 3) break;
    if (found != 0) throw DamagedFile("IPTC: Photoshop resources do not parse");
    iptcBytes.append(reinterpret_cast<const char*>(record + headerSize), dataSize);
    // Odd data is followed by a pad byte, so 5 bytes of data move the position by 6.
    at = record + headerSize + dataSize + (dataSize & 1);
  }
  if (iptcBytes.empty()) return std::nullopt;
  Exiv2::IptcData iptc;
  if (Exiv2::IptcParser::decode(iptc, reinterpret_cast<const Exiv2::byte*>(iptcBytes.data()),
                                static_cast<uint32_t>(iptcBytes.size())) != 0)
    throw DamagedFile("IPTC: the IPTC block does not parse");
  if (iptc.empty() || !updateIptc(iptc, edit)) return std::nullopt;
  Exiv2::DataBuf rebuilt = Exiv2::Photoshop::setIptcIrb(begin, static_cast<long>(resources.size()), iptc);
  // A view into `rebuilt`, valid only while that buffer lives; withIptcDigest returns a string of
  // its own.
  const std::string_view bytes(reinterpret_cast<const char*>(rebuilt.pData_),
                               static_cast<std::size_t>(rebuilt.size_));
  return withIptcDigest(bytes, iptcResourceData(bytes));
}

// Gives the first IPTC resource that is not empty, as a view into the caller's bytes, or an empty
// view when there is none.
std::string_view iptcResourceData(std::string_view resources) {
  std::string_view found;
  forEachResource(resources, [&](std::uint16_t id, std::size_t at, std::size_t size) {
    if (id == kIptcResource && found.empty()) found = resources.substr(at, size);
  });
  return found;
}

std::string withIptcDigest(std::string_view resources, std::string_view block) {
  std::string out(resources);
  if (block.empty()) return out;
  const std::array<unsigned char, 16> digest = md5Of(block);
  // The walk reads `resources` while `out` is changed. The offsets fit both because a digest is
  // replaced only by one of the same 16 bytes; where no digest resource exists, none is added.
  forEachResource(resources, [&](std::uint16_t id, std::size_t at, std::size_t size) {
    if (id == kIptcDigestResource && size == digest.size())
      out.replace(at, size, reinterpret_cast<const char*>(digest.data()), digest.size());
  });
  return out;
}

void forEachResource(std::string_view resources,
                     const std::function<void(std::uint16_t id, std::size_t at, std::size_t size)>& visit) {
  // Each resource: "8BIM", its id, a Pascal name padded to an even length, the size of its data, and
  // the data padded to an even length. The walk ends at the first resource that does not fit.
  std::size_t at = 0;
  // 12 is the smallest resource: 4 bytes of mark, 2 of id, 2 for an empty name and 4 of size. The
  // first test is needed because padding can carry `at` one past the end, where the subtraction
  // would wrap.
  while (at <= resources.size() && resources.size() - at >= 12 && resources.substr(at, 4) == "8BIM") {
    const auto id = static_cast<std::uint16_t>(bigEndian(resources, at + 4, 2));
    const std::size_t nameLength = static_cast<unsigned char>(resources[at + 6]);
    // The length byte and the name are rounded up to an even total: a name of 3 takes 4 bytes, one
    // of 4 takes 6.
    const std::size_t sizeAt = at + 6 + ((nameLength + 2) & ~std::size_t{1});
    if (sizeAt > resources.size() || resources.size() - sizeAt < 4) return;
    const std::size_t size = bigEndian(resources, sizeAt, 4);
    const std::size_t dataAt = sizeAt + 4;
    // Compared with the bytes left, not as dataAt + size, which could overflow where size_t has 32
    // bits.
    if (size > resources.size() - dataAt) return;
    visit(id, dataAt, size);
    at = dataAt + size + (size & 1);
  }
}

std::optional<std::string> editRawIptc(std::string_view block, const MetadataEdit& edit) {
  Exiv2::IptcData iptc;
  if (Exiv2::IptcParser::decode(iptc, reinterpret_cast<const Exiv2::byte*>(block.data()),
                                static_cast<uint32_t>(block.size())) != 0)
    throw DamagedFile("IPTC: the block does not parse");
  if (iptc.empty() || !updateIptc(iptc, edit)) return std::nullopt;
  // There is at least one dataset to encode here, since updateIptc has set the character set.
  Exiv2::DataBuf encoded = Exiv2::IptcParser::encode(iptc);
  return std::string(reinterpret_cast<const char*>(encoded.pData_), static_cast<std::size_t>(encoded.size_));
}

}  // namespace tavimond::image::detail
