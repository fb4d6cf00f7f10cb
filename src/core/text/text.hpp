#pragma once

// Unicode text rules shared by every area. Text is UTF-8 in std::string; ICU does the Unicode work.
//
// "Character" means an extended grapheme cluster, the unit users count. Keys of sets and maps compare
// by canonical equivalence: use canonicalKey() (NFC) as the key. Ordering by text is ascending code
// point order of the NFC form, which is plain byte order of its UTF-8.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond::text {

// --- Scalars -------------------------------------------------------------------------------------

// Decodes UTF-8 into Unicode scalars; an ill-formed sequence becomes U+FFFD.
std::u32string scalars(std::string_view utf8);
// Encodes scalars as UTF-8; surrogates and values past U+10FFFF become U+FFFD.
std::string utf8(std::u32string_view scalars);
void appendUtf8(std::string& out, char32_t scalar);
// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);
// The bytes as well-formed UTF-8: unchanged when they are, else with U+FFFD in place of each
// ill-formed sequence (a file name from a system with another encoding).
std::string wellFormedUtf8(std::string_view bytes);

// ICU general category of a scalar (U_CONTROL_CHAR, U_FORMAT_CHAR, U_SPACE_SEPARATOR, ...).
int generalCategory(char32_t scalar);

// --- The two whitespace sets ---------------------------------------------------------------------

// Tab and every space separator (general category Zs).
bool isWhitespace(char32_t scalar);
// The whitespace set, plus U+000A..U+000D, U+0085, U+2028 and U+2029.
bool isWhitespaceOrNewline(char32_t scalar);

// Removes scalars for which `drop` holds from both ends.
template <typename Predicate>
std::string trim(std::string_view text, Predicate drop) {
  std::u32string s = scalars(text);
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && drop(s[begin])) ++begin;
  while (end > begin && drop(s[end - 1])) --end;
  return utf8(std::u32string_view(s).substr(begin, end - begin));
}
std::string trimWhitespace(std::string_view text);
std::string trimWhitespaceAndNewlines(std::string_view text);

// --- Normalization and comparison ----------------------------------------------------------------

std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
// The key under which canonically equivalent texts meet in a set or map.
inline std::string canonicalKey(std::string_view text) { return nfc(text); }
bool canonicallyEqual(std::string_view a, std::string_view b);
// Ascending code point order of the canonically composed texts.
bool codePointLess(std::string_view a, std::string_view b);

// --- Case ----------------------------------------------------------------------------------------

// Default full lower-case mapping applied to each scalar on its own: no locale, no context rules
// (U+0130 becomes "i" followed by U+0307; a final sigma stays U+03C3).
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// --- Folding (search and matching keys) ---------------------------------------------------------

// Case and diacritics removed, no locale: full case folding, then the nonspacing marks of the
// canonical decomposition dropped, composed again (plain ASCII is only lower-cased).
std::string folded(std::string_view text);
// folded(), keeping only the characters whose first scalar is a letter or a number ("IMG_1234-edit"
// gives "img1234edit").
std::string foldedLettersAndNumbers(std::string_view text);

// --- Characters (extended grapheme clusters) -----------------------------------------------------

std::size_t characterCount(std::string_view text);
std::vector<std::string> characters(std::string_view text);
// The first `count` characters (the whole text when it is shorter).
std::string prefixCharacters(std::string_view text, std::size_t count);
// The UTF-8 byte offsets at which characters start, followed by text.size().
std::vector<std::size_t> characterBoundaries(std::string_view text);

}  // namespace tavimond::text
