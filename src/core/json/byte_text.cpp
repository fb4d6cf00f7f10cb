/*
 * Reading starts from the plain key and turns to the Base64 copy only when that decodes, so a
 * damaged copy costs exactness but not the text.
 */
#include "core/json/byte_text.hpp"

#include "core/json/base64.hpp"
#include "core/text/text.hpp"

namespace tavimond::json {

void putByteText(Value& object, const std::string& key, std::string_view bytes) {
  if (text::isValidUtf8(bytes)) {
    object[key] = std::string(bytes);
    return;
  }
  object[key] = text::wellFormedUtf8(bytes);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  object[key + "Bytes"] = base64Encode({data, bytes.size()});
}

std::string byteText(const Value& object, const std::string& key) {
  std::string shown = object.at(key).get<std::string>();
  const auto raw = object.find(key + "Bytes");
  // A copy of another JSON type counts as absent, which keeps the get below from throwing.
  if (raw == object.end() || !raw->is_string()) return shown;
  const auto bytes = base64Decode(raw->get<std::string>());
  if (!bytes) return shown;
  return {bytes->begin(), bytes->end()};
}

}  // namespace tavimond::json
