#include "vlm/tokenizer/byte_level.hpp"

#include "core/text/text.hpp"

namespace tavimond::vlm::byte_level {
namespace {

bool standsForItself(unsigned byte) {
  return (byte >= 0x21 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xAC) || (byte >= 0xAE && byte <= 0xFF);
}

// Code point -> byte for the 256 characters of the alphabet; -1 elsewhere. All lie below U+0144.
constexpr char32_t kAlphabetEnd = 0x144;

struct Tables {
  std::array<std::string, 256> characters;
  std::array<int, kAlphabetEnd> bytes{};

  Tables() {
    bytes.fill(-1);
    char32_t next = 0x100;
    for (unsigned byte = 0; byte < 256; ++byte) {
      const char32_t c = standsForItself(byte) ? char32_t(byte) : next++;
      text::appendUtf8(characters[byte], c);
      bytes[c] = static_cast<int>(byte);
    }
  }
};

const Tables& tables() {
  static const Tables instance;
  return instance;
}

}  // namespace

const std::array<std::string, 256>& byteCharacters() { return tables().characters; }

std::optional<std::string> toBytes(std::string_view token) {
  const auto& map = tables().bytes;
  std::string out;
  out.reserve(token.size());
  std::size_t i = 0;
  while (i < token.size()) {
    const auto b0 = static_cast<unsigned char>(token[i]);
    char32_t c;
    if (b0 < 0x80) {
      c = b0;
      i += 1;
    } else if ((b0 & 0xE0) == 0xC0 && i + 1 < token.size()) {
      // The whole alphabet is below U+0800: two-byte sequences at most.
      c = (char32_t(b0 & 0x1F) << 6) | (static_cast<unsigned char>(token[i + 1]) & 0x3F);
      i += 2;
    } else {
      return std::nullopt;
    }
    if (c >= kAlphabetEnd || map[c] < 0) return std::nullopt;
    out.push_back(static_cast<char>(map[c]));
  }
  return out;
}

std::string lossyUtf8(std::string_view bytes) {
  if (text::isValidUtf8(bytes)) return std::string(bytes);
  return text::utf8(text::scalars(bytes));
}

std::size_t incompleteUtf8Tail(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto lead = static_cast<unsigned char>(bytes[n - back]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t need = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
      need = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
      need = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
      need = 4;
    if (need <= back) return 0;  // complete, or not a lead byte at all
    // The second byte has a narrower range after some lead bytes (no overlongs, surrogates or
    // values past U+10FFFF); a tail that breaks it can never be completed.
    if (back >= 2) {
      const auto second = static_cast<unsigned char>(bytes[n - back + 1]);
      unsigned low = 0x80, high = 0xBF;
      if (lead == 0xE0)
        low = 0xA0;
      else if (lead == 0xED)
        high = 0x9F;
      else if (lead == 0xF0)
        low = 0x90;
      else if (lead == 0xF4)
        high = 0x8F;
      if (second < low || second > high) return 0;
    }
    return back;
  }
  return 0;
}

}  // namespace tavimond::vlm::byte_level
