#include "core/photo/heic/heic_metadata.hpp"

#include <exiv2/exiv2.hpp>

#include <mutex>

#include "core/photo/heic/heic_error.hpp"
#include "core/photo/heic/heic_file.hpp"
#include "core/photo/heic/heic_xmp_writer.hpp"

namespace tavimond::heic {
namespace {

void initializeXmpToolkit() {
  static std::once_flag once;
  std::call_once(once, [] { Exiv2::XmpParser::initialize(); });
}

void setLanguageDefault(Exiv2::XmpData& xmp, const char* key, const std::string& text) {
  // The whole alternative is replaced, so no stale translation outlives the new text.
  const auto old = xmp.findKey(Exiv2::XmpKey(key));
  if (old != xmp.end()) xmp.erase(old);
  Exiv2::LangAltValue value;
  value.value_["x-default"] = text;
  xmp.add(Exiv2::XmpKey(key), &value);
}

void setBag(Exiv2::XmpData& xmp, const char* key, const std::vector<std::string>& items) {
  const auto old = xmp.findKey(Exiv2::XmpKey(key));
  if (old != xmp.end()) xmp.erase(old);
  Exiv2::XmpArrayValue value(Exiv2::xmpBag);
  for (const std::string& item : items) value.read(item);
  xmp.add(Exiv2::XmpKey(key), &value);
}

}  // namespace

std::string mergeXmp(const std::string& existing, const XmpFields& fields) {
  initializeXmpToolkit();
  try {
    Exiv2::XmpData xmp;
    if (!existing.empty() && Exiv2::XmpParser::decode(xmp, existing) != 0) {
      failUnsupported("the file's XMP packet cannot be parsed");
    }
    if (!fields.title.empty()) {
      setLanguageDefault(xmp, "Xmp.dc.title", fields.title);
      xmp["Xmp.photoshop.Headline"] = fields.title;
    }
    if (!fields.description.empty()) setLanguageDefault(xmp, "Xmp.dc.description", fields.description);
    if (!fields.keywords.empty()) setBag(xmp, "Xmp.dc.subject", fields.keywords);
    std::string packet;
    if (Exiv2::XmpParser::encode(packet, xmp) != 0) failUnsupported("the XMP packet cannot be written");
    return packet;
  } catch (const Exiv2::AnyError& error) {
    failUnsupported(std::string("XMP: ") + error.what());
  }
}

std::string embedXmpFields(std::string bytes, const XmpFields& fields) {
  const HeicFile file = parseHeic(std::move(bytes));
  return writeXmp(file, mergeXmp(readXmp(file).value_or(std::string()), fields));
}

}  // namespace tavimond::heic
