#pragma once

// Character classes of report text, shared by the reader, the amount, date and header rules.
//
// White space and line breaks: U+0009..U+000D, U+0085 and every character of general category Z.
// A letter has the Unicode Alphabetic property; a number has a Unicode numeric type (digits of any
// script, other digits, fractions). Text is well-formed UTF-8.

#include <string>
#include <string_view>

namespace tavimond::portfolio {

bool isLetter(char32_t scalar);
bool isNumber(char32_t scalar);
inline bool isAsciiDigit(char32_t scalar) { return scalar >= '0' && scalar <= '9'; }
inline bool isAsciiDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// True for the white space and line breaks above.
bool isSpaceOrBreak(char32_t scalar);
// The text without white space and line breaks at both ends (a view into `text`).
std::string_view trimSpaces(std::string_view text);
// A text of a report as sales are compared by it, whatever program saved the report last: without white
// space and line breaks at both ends, every CR LF and lone CR as LF, in NFC.
std::string comparedText(std::string_view text);

}  // namespace tavimond::portfolio
