#pragma once

// The line that leads an editorial description and says where and when the photo was taken:
// "Paris, France - May 3, 2024:". Builds it, recognises it, reads the place back out of it and puts
// a new line in front of a description in place of an old one.

#include "core/text/regex.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond::EditorialCaption {

struct CityRegion {
  std::string city;
  std::string region;  // empty when the line names one place only
  bool operator==(const CityRegion&) const = default;
};

// "<city>, <region> - <Month> <day>, <year>:" with blank parts left out. Empty when both city and
// region are blank, the month is outside 1...12 or the year outside 1000...9999. A day outside 1...31
// is left out.
std::string prefix(std::string_view city, std::string_view region, std::optional<std::int64_t> day,
                   std::int64_t month, std::int64_t year);

// Whether the description starts with a line followed by at least one whitespace character.
bool hasPrefix(std::string_view description);

// The city and region of the description's line: what stands before the dash that leads to its date.
// None without a line or when its first place is blank.
std::optional<CityRegion> place(std::string_view description);

// Every reading of the line's place, the likelier first: place()'s, then, when the place itself
// holds the description's first " - " (or, without one, its first " – "), the one before that dash.
// For "Nice - France - May 3, 2024:" the first reading is the city "Nice - France", the second "Nice".
// A caller that knows places takes the first reading that names one. Empty when place() gives none.
std::vector<CityRegion> placeReadings(std::string_view description);

// The description, trimmed, with `line` in front in place of any line it had. An empty `line` leaves
// the description as it is, an old line included.
std::string apply(std::string_view line, std::string_view description);

// The compiled expression that recognises a line at the start of a text.
const text::Regex& pattern();

}  // namespace tavimond::EditorialCaption
