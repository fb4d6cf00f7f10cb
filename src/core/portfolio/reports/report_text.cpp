/*
 * Classifies single characters and normalizes text for the report code. ASCII is answered by plain
 * comparisons, the rest by Unicode data. Trimming feeds comparedText, which makes texts equal when
 * they differ just in outer spaces, line break style or Unicode composition.
 */
#include "core/portfolio/reports/internal/report_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "core/text/ascii.hpp"
#include "core/text/text.hpp"

namespace tavimond::portfolio {

bool isLetter(char32_t scalar) {
  // Setting bit 0x20 folds 'A' (0x41) onto 'a' (0x61), so one range covers both cases.
  if (scalar < 0x80) return (scalar | 0x20) >= 'a' && (scalar | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC);
}

bool isNumber(char32_t scalar) {
  if (scalar < 0x80) return isAsciiDigit(scalar);
  // Wider than digits: a fraction such as ½ counts, which quantityOf relies on to refuse it.
  return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isSpaceOrBreak(char32_t scalar) {
  if (scalar < 0x80) return scalar == ' ' || (scalar >= 0x09 && scalar <= 0x0D);
  return text::isWhitespaceOrNewline(scalar);
}

// Returns a view into the argument. Malformed UTF-8 stops the trimming and is kept.
std::string_view trimSpaces(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !isSpaceOrBreak(static_cast<char32_t>(c))) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(s, begin, previous, c);
    if (c < 0 || !isSpaceOrBreak(static_cast<char32_t>(c))) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string comparedText(std::string_view text) {
  const std::string_view trimmed = trimSpaces(text);
  std::string lines;
  lines.reserve(trimmed.size());
  for (std::size_t at = 0; at < trimmed.size(); ++at) {
    if (trimmed[at] != '\r') {
      lines.push_back(trimmed[at]);
      continue;
    }
    lines.push_back('\n');
    // Skips the second half of a pair, so "\r\n" gives one break, not two.
    if (at + 1 < trimmed.size() && trimmed[at + 1] == '\n') ++at;
  }
  return text::isAscii(lines) ? lines : text::nfc(lines);
}

}  // namespace tavimond::portfolio
