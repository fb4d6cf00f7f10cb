#include "core/image/metadata_edit.hpp"

#include "core/image/exiv2_access.hpp"
#include "core/image/libraries.hpp"

namespace tavimond::image {
namespace {

// The IPTC coded character set for UTF-8 (ESC % G).
constexpr const char* kIptcUtf8 = "\x1B%G";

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
  if (old != xmp.end()) xmp.erase(old);
  Exiv2::XmpArrayValue value(Exiv2::xmpBag);
  for (const std::string& item : items) value.read(item);
  xmp.add(Exiv2::XmpKey(key), &value);
}

void setIptcString(Exiv2::IptcData& iptc, const char* key, const std::string& text) {
  Exiv2::StringValue value(text);
  auto old = iptc.findKey(Exiv2::IptcKey(key));
  if (old != iptc.end()) {
    old->setValue(&value);
  } else {
    iptc.add(Exiv2::IptcKey(key), &value);
  }
}

void updateIptc(Exiv2::IptcData& iptc, const MetadataEdit& edit) {
  if (!edit.title.empty()) setIptcString(iptc, "Iptc.Application2.ObjectName", edit.title);
  if (!edit.description.empty()) setIptcString(iptc, "Iptc.Application2.Caption", edit.description);
  if (!edit.keywords.empty()) {
    const Exiv2::IptcKey keywords("Iptc.Application2.Keywords");
    for (auto it = iptc.begin(); it != iptc.end();) {
      it = it->key() == keywords.key() ? iptc.erase(it) : std::next(it);
    }
    for (const std::string& keyword : edit.keywords) {
      Exiv2::StringValue value(keyword);
      iptc.add(keywords, &value);
    }
  }
  // Our text is UTF-8; say so unless the block already declares a character set of its own.
  if (iptc.findKey(Exiv2::IptcKey("Iptc.Envelope.CharacterSet")) == iptc.end())
    setIptcString(iptc, "Iptc.Envelope.CharacterSet", kIptcUtf8);
}

void applyToXmp(Exiv2::XmpData& xmp, const MetadataEdit& edit) {
  if (!edit.title.empty()) {
    setXmpLanguageDefault(xmp, "Xmp.dc.title", edit.title);
    xmp["Xmp.photoshop.Headline"] = edit.title;
  }
  if (!edit.description.empty()) setXmpLanguageDefault(xmp, "Xmp.dc.description", edit.description);
  if (!edit.keywords.empty()) setXmpBag(xmp, "Xmp.dc.subject", edit.keywords);
}

}  // namespace

std::optional<std::string> mergeXmpPacket(const std::string& existing, const MetadataEdit& edit) {
  detail::initializeLibraries();
  try {
    Exiv2::XmpData xmp;
    // A packet that does not parse is not replaced by one without its other properties.
    if (!existing.empty() && Exiv2::XmpParser::decode(xmp, existing) != 0) return std::nullopt;
    applyToXmp(xmp, edit);
    std::string packet;
    if (Exiv2::XmpParser::encode(packet, xmp) != 0) return std::nullopt;
    return packet;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool embedMetadata(const Source& source, const MetadataEdit& edit, const ByteSink& out) {
  const FileType type = source.type();
  if (type != FileType::jpeg && type != FileType::tiff && type != FileType::png) return false;
  try {
    std::unique_ptr<Exiv2::Image> image = detail::openExiv2Memory(source.bytes());
    if (!image) return false;
    image->readMetadata();

    applyToXmp(image->xmpData(), edit);

    // Older readers look at the IPTC block first; a file that has one must not keep stale values there.
    if (!image->iptcData().empty()) updateIptc(image->iptcData(), edit);

    // exiv2 builds the new file in memory; it goes to `out` from there without another copy.
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    if (io.open() != 0) return false;
    const long size = io.size();
    const Exiv2::byte* data = io.mmap(false);
    const bool written = size > 0 && data != nullptr &&
                         out(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)));
    io.munmap();
    io.close();
    return written;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tavimond::image
