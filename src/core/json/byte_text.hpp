#pragma once

// Text that may not be UTF-8 (a file name in another encoding) in a JSON object. It is written under
// its key as UTF-8 with U+FFFD in place of each ill-formed sequence, which every reader can show, and,
// only when that changed it, byte for byte in Base64 under the key with "Bytes" added ("path" and
// "pathBytes"), from which it reads back unchanged.

#include <string>
#include <string_view>

#include "core/json/json_writer.hpp"

namespace tavimond::json {

void putByteText(Value& object, const std::string& key, std::string_view bytes);

// The bytes under key + "Bytes" when they are there and Base64, else the text under `key`. Throws
// Value::exception when there is no text under `key`.
std::string byteText(const Value& object, const std::string& key);

}  // namespace tavimond::json
