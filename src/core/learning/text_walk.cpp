/*
 * Classifies a character by the Unicode properties of its first code point alone, so combining
 * marks after it change nothing.
 */
#include "core/learning/text_walk.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tavimond::learning {
namespace {

UChar32 firstScalar(std::string_view character) {
  const auto* s = reinterpret_cast<const uint8_t*>(character.data());
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(s, i, static_cast<int32_t>(character.size()), c);
  // U8_NEXT gives a negative value for ill-formed bytes; U+FFFD is neither letter nor digit.
  return c < 0 ? 0xFFFD : c;
}

}  // namespace

bool isLetter(std::string_view character) {
  return u_hasBinaryProperty(firstScalar(character), UCHAR_ALPHABETIC);
}

bool isDigit(std::string_view character) {
  return u_getIntPropertyValue(firstScalar(character), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace tavimond::learning
