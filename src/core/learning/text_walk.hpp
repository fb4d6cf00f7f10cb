#pragma once

// Walking user text by characters (extended grapheme clusters) and by the words buyers search with,
// without a container per call: the ranking does this for every keyword of every photo.

#include "core/learning/keyword_key.hpp"
#include "core/text/text.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond::learning {

// A letter: a character whose first scalar is Alphabetic. A digit: one whose first scalar has a
// numeric type.
bool isLetter(std::string_view character);
bool isDigit(std::string_view character);
using text::isAsciiDigit;
using text::isAsciiLetter;

// Calls visit(character) for every character: single bytes for plain ASCII, clusters otherwise.
template <typename Visit>
void forEachCharacter(std::string_view text, Visit visit) {
  if (isAscii(text)) {
    for (std::size_t i = 0; i < text.size(); ++i) visit(text.substr(i, 1));
    return;
  }
  const std::vector<std::size_t> bounds = text::characterBoundaries(text);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
    visit(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
}

// Calls visit(word) for every word of the text in order: the lower-cased text cut at every character
// that is neither a letter nor a digit, pieces of at least three characters. The view lives only
// during the call.
template <typename Visit>
void forEachWord(std::string_view text, Visit visit) {
  if (isAscii(text)) {
    std::string lowered;
    if (std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      lowered.assign(text);
      for (char& c : lowered) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      text = lowered;
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && (isAsciiLetter(text[i]) || isAsciiDigit(text[i]))) continue;
      if (i - start >= 3) visit(text.substr(start, i - start));
      start = i + 1;
    }
    return;
  }
  const std::string lowered = text::lowercased(text);
  std::string piece;
  std::size_t length = 0;  // in characters
  forEachCharacter(lowered, [&](std::string_view c) {
    if (isLetter(c) || isDigit(c)) {
      piece.append(c);
      ++length;
      return;
    }
    if (length >= 3) visit(std::string_view(piece));
    piece.clear();
    length = 0;
  });
  if (length >= 3) visit(std::string_view(piece));
}

}  // namespace tavimond::learning
