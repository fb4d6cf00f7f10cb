/*
 * Compares, hashes and stores a Place. Equality and the hash both treat texts by canonical
 * equivalence and must change together, or equal places could land in different buckets of a hash
 * table.
 */
#include "core/places/place.hpp"

#include "core/text/text.hpp"

namespace tavimond {

bool Place::operator==(const Place& other) const {
  return distanceKm == other.distanceKm && text::canonicallyEqual(name, other.name) &&
         text::canonicallyEqual(region, other.region) && text::canonicallyEqual(country, other.country) &&
         text::canonicallyEqual(countryCode, other.countryCode);
}

const std::string& Place::editorialRegion() const {
  // A US place without a region falls back to its country. The result refers to a member, so it
  // must not outlive the place.
  return countryCode == "US" && !region.empty() ? region : country;
}

json::Value Place::toJson() const {
  return json::Value{{"name", name},
                     {"region", region},
                     {"country", country},
                     {"countryCode", countryCode},
                     {"distanceKm", distanceKm}};
}

Place Place::fromJson(const json::Value& value) {
  Place place;
  value.at("name").get_to(place.name);
  value.at("region").get_to(place.region);
  value.at("country").get_to(place.country);
  value.at("countryCode").get_to(place.countryCode);
  value.at("distanceKm").get_to(place.distanceKm);
  return place;
}

}  // namespace tavimond

std::size_t std::hash<tavimond::Place>::operator()(const tavimond::Place& place) const noexcept {
  std::size_t seed = 0;
  const auto mix = [&seed](std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  const std::hash<std::string> hashText;
  // Hashing the canonical key instead of the raw bytes gives two spellings that compare equal the
  // same hash. The mixing depends on field order.
  for (const std::string* field : {&place.name, &place.region, &place.country, &place.countryCode}) {
    mix(hashText(tavimond::text::canonicalKey(*field)));
  }
  mix(std::hash<double>{}(place.distanceKm));
  return seed;
}
