/*
 * Turns XMP packets into Exiv2 property sets and back, and applies a metadata edit to such a set.
 * decodeXmp() reports failure by throwing DamagedFile, encodeXmp() by returning none. Both of them
 * and applyEdit() hold the lock from lockXmp() until they return; the small helpers take none and
 * rely on applyEdit() holding it.
 */
#include "core/image/xmp_packet.hpp"

#include <string>

#include "core/image/libraries.hpp"

namespace tavimond::image::detail {
namespace {

void setXmpLanguageDefault(Exiv2::XmpData& xmp, const char* key, const std::string& text) {
  // The whole alternative is replaced, so no stale translation outlives the new text.
  auto old = xmp.findKey(Exiv2::XmpKey(key));
  if (old != xmp.end()) xmp.erase(old);
  Exiv2::LangAltValue value;
  value.value_["x-default"] = text;
  xmp.add(Exiv2::XmpKey(key), &value);
}

void setXmpBag(Exiv2::XmpData& xmp, const char* key, const std::vector<std::string>& items) {
  auto old = xmp.findKey(Exiv2::XmpKey(key));
  // add() appends without replacing, so an old bag left in place would stand beside the new one.
  if (old != xmp.end()) xmp.erase(old);
  Exiv2::XmpArrayValue value(Exiv2::xmpBag);
  // Each read() appends its string as one element, so a keyword containing a comma stays whole.
  for (const std::string& item : items) value.read(item);
  xmp.add(Exiv2::XmpKey(key), &value);
}

void removeXmp(Exiv2::XmpData& xmp, const char* key) {
  auto old = xmp.findKey(Exiv2::XmpKey(key));
  if (old != xmp.end()) xmp.erase(old);
}

}  // namespace

void applyEdit(Exiv2::XmpData& xmp, const MetadataEdit& edit) {
  const auto lock = lockXmp();
  // For each property a new value wins over the remove flag, and with neither the property stays
  // untouched. The headline follows the title in both cases, so the two do not drift apart.
  if (!edit.title.empty()) {
    setXmpLanguageDefault(xmp, "Xmp.dc.title", edit.title);
    xmp["Xmp.photoshop.Headline"] = edit.title;
  } else if (edit.removeTitle) {
    removeXmp(xmp, "Xmp.dc.title");
    removeXmp(xmp, "Xmp.photoshop.Headline");
  }
  if (!edit.description.empty()) {
    setXmpLanguageDefault(xmp, "Xmp.dc.description", edit.description);
  } else if (edit.removeDescription) {
    removeXmp(xmp, "Xmp.dc.description");
  }
  if (!edit.keywords.empty()) {
    // The given keywords replace the old list; they are not merged into it.
    setXmpBag(xmp, "Xmp.dc.subject", edit.keywords);
  } else if (edit.removeKeywords) {
    removeXmp(xmp, "Xmp.dc.subject");
  }
}

Exiv2::XmpData decodeXmp(std::string_view packet) {
  const auto lock = lockXmp();
  // The size is tested before the packet is copied and parsed. An empty packet skips the parser
  // and gives an empty set.
  if (packet.size() > kMaxXmpPacketBytes)
    throw DamagedFile("the XMP packet is larger than " + std::to_string(kMaxXmpPacketBytes) + " bytes");
  Exiv2::XmpData xmp;
  try {
    // A packet that does not parse is not replaced by one without its other properties.
    if (!packet.empty() && Exiv2::XmpParser::decode(xmp, std::string(packet)) != 0)
      throw DamagedFile("the XMP packet does not parse");
  } catch (const Exiv2::AnyError& error) {
    throw DamagedFile(std::string("the XMP packet does not parse: ") + error.what());
  }
  return xmp;
}

std::optional<std::string> encodeXmp(const Exiv2::XmpData& xmp, std::uint16_t flags) {
  const auto lock = lockXmp();
  std::string packet;
  try {
    if (Exiv2::XmpParser::encode(packet, xmp, flags) != 0) return std::nullopt;
  } catch (const Exiv2::AnyError&) {
    return std::nullopt;
  }
  return packet;
}

}  // namespace tavimond::image::detail
