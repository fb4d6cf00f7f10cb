#pragma once

// A named place: what the place index answers and what a photo record keeps.

#include "core/json/json_writer.hpp"

#include <cstddef>
#include <functional>
#include <string>

namespace tavimond {

struct Place {
  std::string name;
  std::string region;  // first-level region; may be empty
  std::string country;
  std::string countryCode;  // two letters, upper case
  double distanceKm = 0;    // from the photo's position, one decimal; 0 when found by name

  // Texts compare by canonical equivalence, as everywhere in the program.
  bool operator==(const Place& other) const;

  // The second half of an editorial line's place: the state for a place in the United States,
  // otherwise the country.
  const std::string& editorialRegion() const;

  // Every field under its own name; all are required when read.
  json::Value toJson() const;
  // Throws nlohmann::json::exception when a field is missing or of the wrong type.
  static Place fromJson(const json::Value& value);
};

}  // namespace tavimond

template <>
struct std::hash<tavimond::Place> {
  std::size_t operator()(const tavimond::Place& place) const noexcept;
};
