#pragma once

// What a keyword is: how one keyword is normalized, how a keyword text is split, how a list is cleaned
// of repeats and generic words, and how a keyword is folded to plain letters and digits.
//
// Keywords are UTF-8. Repeats are found by canonical equivalence, so a composed and a decomposed "café"
// are one keyword; the first form met is the one kept.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond::Keywords {

// The result of cleaning a keyword list.
struct Cleaned {
  std::int64_t input = 0;               // entries given, empties included
  std::vector<std::string> keywords;    // kept, normalized, each once, in input order
  std::vector<std::string> duplicates;  // every later occurrence of a keyword already seen
  std::vector<std::string> generic;     // generic words taken out (first occurrences only)

  bool operator==(const Cleaned&) const = default;
};

// Drops invisible characters, trims spaces and quote marks at both ends, collapses inner whitespace to
// single spaces and lower-cases. May return the empty text.
std::string normalize(std::string_view keyword);

// Splits at commas, semicolons, vertical bars, tabs, CR and LF; returns the normalized, non-empty
// pieces in order, repeats included.
std::vector<std::string> split(std::string_view text);

// Normalizes every entry and keeps the first occurrence of each; with dropGeneric, generic words are
// taken out as well.
Cleaned clean(const std::vector<std::string>& list, bool dropGeneric);
// clean() of split(text): `input` counts the non-empty pieces.
Cleaned cleanText(std::string_view text, bool dropGeneric);

// Folds to ASCII lower-case letters, digits and single inner spaces: accents go, a few letters become
// their usual Latin spelling (ß -> ss), anything else separates words. Does not lower-case: an
// upper-case letter is a separator too. May return the empty text.
std::string plain(std::string_view keyword);

// The nine words buyers rarely search for, lower-case.
const std::vector<std::string>& generic();
// True when the text equals one of generic() (whole text, canonical equivalence).
bool isGeneric(std::string_view keyword);

// "January" ... "December"; month m (1...12) is months()[m - 1].
const std::vector<std::string>& months();

}  // namespace tavimond::Keywords
