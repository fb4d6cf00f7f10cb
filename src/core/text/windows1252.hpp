#pragma once

// The legacy Windows-1252 code page, as older metadata writers used it without saying so.

#include <optional>
#include <string>
#include <string_view>

namespace tavimond::text {

// The character of one Windows-1252 byte; nothing for the five bytes the code page leaves unassigned
// (81, 8D, 8F, 90, 9D).
std::optional<char32_t> windows1252Scalar(unsigned char byte);

// Windows-1252 bytes as UTF-8. The five bytes the code page leaves unassigned (81, 8D, 8F, 90, 9D)
// become the control characters of the same number, as in Latin-1, so that no byte is lost.
std::string windows1252ToUtf8(std::string_view bytes);

}  // namespace tavimond::text
