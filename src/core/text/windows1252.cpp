/*
 * Converts single-byte legacy text to UTF-8 by looking up the character of each byte from 80 on
 * and appending it, while lower bytes are copied unchanged.
 */
#include "core/text/windows1252.hpp"

#include "core/text/text.hpp"

namespace tavimond::text {

std::optional<char32_t> windows1252Scalar(unsigned char byte) {
  // 80 to 9F; zero for the unassigned bytes.
  static constexpr char16_t high[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                        0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  // Outside 80 to 9F the byte's number is already its character's number, as E9 is U+00E9.
  if (byte < 0x80 || byte >= 0xA0) return byte;
  if (high[byte - 0x80] == 0) return std::nullopt;
  return high[byte - 0x80];
}

std::string windows1252ToUtf8(std::string_view bytes) {
  std::string out;
  // Room for half as many bytes again; text rich in two- or three-byte characters can still make
  // the string grow.
  out.reserve(bytes.size() + bytes.size() / 2);
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    if (value < 0x80) {
      out.push_back(byte);
    } else {
      // An unassigned byte keeps its own number, as in Latin-1.
      appendUtf8(out, windows1252Scalar(value).value_or(value));
    }
  }
  return out;
}

}  // namespace tavimond::text
