#pragma once

// The byte-level alphabet of BPE vocabularies: every byte is shown as one printable character, so that
// vocabulary entries are text. Printable Latin-1 bytes stand for themselves; the 68 others (controls,
// space, DEL, NBSP, soft hyphen) are given U+0100 upwards in byte order, so a space is "Ġ" and a line
// feed "Ċ".

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tavimond::vlm::byte_level {

// The UTF-8 form of the character that stands for each byte.
const std::array<std::string, 256>& byteCharacters();

// The bytes a vocabulary entry stands for; none when a character is outside the alphabet.
std::optional<std::string> toBytes(std::string_view token);

// Text made from raw bytes: each ill-formed UTF-8 sequence becomes U+FFFD.
std::string lossyUtf8(std::string_view bytes);

// How many bytes at the end of `bytes` begin a UTF-8 sequence that more bytes could still complete
// (0 to 3). A streaming decoder holds those back.
std::size_t incompleteUtf8Tail(std::string_view bytes);

}  // namespace tavimond::vlm::byte_level
