#pragma once

// The user's own keyword habits, learned from photos they keyworded: how many photos carried each
// keyword and each pair of keywords. From it come keyword counts, the preferred singular or plural
// form of a keyword, and keywords that reliably went with several of a photo's own.
//
// Keys are normalized keywords in canonically composed form (NFC), so canonically equivalent
// keywords meet in one entry. A pair key is two keys joined by "|", the smaller one first.

#include "core/learning/text_map.hpp"
#include "core/places/place_finder.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond {

struct KeywordMemory {
  // Only this many keywords of one photo, the first in text order, form pairs: at most 435 pair
  // updates per photo.
  static constexpr std::size_t maxPairedKeywords = 30;

  std::int64_t version = 1;
  TextMap<std::int64_t> counts;  // keyword -> photos that carried it
  TextMap<std::int64_t> pairs;   // "a|b" -> photos that carried both
  std::int64_t photos = 0;       // photos learned

  bool operator==(const KeywordMemory&) const = default;

  // Learns one photo's keywords; a photo with fewer than two distinct keywords teaches nothing.
  void learn(const std::vector<std::string>& keywords);

  // Photos that carried the keyword (normalized first); 0 when never learned.
  std::int64_t count(std::string_view keyword) const;

  // The normalized keyword, or its singular or plural form when the user clearly prefers that one:
  // counted at least twice and more often than the keyword itself.
  std::string preferredForm(std::string_view keyword) const;

  // Up to `limit` keywords, best first, that went with at least three of the photo's keywords in at
  // least two learned photos and 40% of that keyword's photos. Place names (by `isPlace`), generic
  // words, padded phrases and keywords that contradict the photo's are never suggested.
  using PlaceTest = std::function<bool(std::string_view)>;
  std::vector<std::string> suggestions(const std::vector<std::string>& keywords, std::int64_t limit,
                                       const PlaceTest& isPlace) const;
  // The place-name test of a place index.
  static PlaceTest placeTest(const PlaceFinder& places);

  // True when the keyword names one state of an exclusive word group (sunrise, indoors, winter, ...)
  // and the keywords name only other states of that group. Words compare exactly: pass normalized
  // keywords.
  static bool contradicts(std::string_view keyword, const TextSet& keywords);

  // memory.json: sorted keys, no added white space. decode() throws LearningFileError when a required
  // member is missing or of the wrong type, or the bytes are not JSON.
  std::string encoded() const;
  static KeywordMemory decode(std::string_view bytes);

 private:
  std::int64_t countOfKey(std::string_view key) const;
};

}  // namespace tavimond
