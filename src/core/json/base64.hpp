#pragma once

// Standard Base64 (RFC 4648 alphabet, "=" padding), the JSON form of raw bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond::json {

std::string base64Encode(std::span<const std::uint8_t> bytes);
// Strict: the length is a multiple of 4, only the alphabet, padding only at the end, no white space.
// Anything else gives nullopt.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace tavimond::json
