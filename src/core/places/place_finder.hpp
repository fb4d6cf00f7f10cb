#pragma once

// The offline place index: names the place near a GPS position, finds places by name, and tells
// whether a word is a place name, without any network. The places file is read once, on first use,
// into a grid of one-degree cells.

#include "core/places/place.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavimond {

class PlaceFinder {
 public:
  // One line of the places file.
  struct Row {
    std::string name;
    std::string region;
    std::string country;
    std::string cc;
    double lat = 0;
    double lon = 0;
    std::int64_t pop = 0;
  };

  // Words that always count as place names (lower case).
  static const std::array<std::string_view, 16> regionWords;

  // The one index of the program, over the installed places file (empty when there is none).
  static PlaceFinder& shared();

  // An empty, unloaded index over `source` (a ".zz" file is raw DEFLATE, anything else plain text).
  explicit PlaceFinder(std::optional<std::filesystem::path> source);
  PlaceFinder(const PlaceFinder&) = delete;
  PlaceFinder& operator=(const PlaceFinder&) = delete;

  // The best place within maxKm of the position: nearest, with a bonus for larger places, or a much
  // larger place whose area holds the position. Distance rounded to one decimal.
  std::optional<Place> nearest(double lat, double lon, double maxKm) const;
  // Places whose name starts with the text, ignoring case and diacritics, most populous first.
  std::vector<Place> search(std::string_view text, std::size_t limit) const;
  // The place named `city` (ignoring case and diacritics) in the region, country or country code
  // `region`; any region when it is empty.
  std::optional<Place> resolve(std::string_view city, std::string_view region) const;
  // True for the region words, the names of places of 100,000 people or more, and every region and
  // country name.
  bool isPlaceName(std::string_view word) const;

  // Great-circle distance in km (haversine, Earth diameter 12742 km).
  static double distanceKm(double lat1, double lon1, double lat2, double lon2);
  // The grid key of the one-degree cell holding a finite position.
  static std::int64_t cell(double lat, double lon);

  // The whole places file as UTF-8 text; nothing when it cannot be read, inflated or decoded.
  static std::optional<std::string> readText(const std::filesystem::path& source);
  // One line of the places file, or nothing when the line is skipped.
  static std::optional<Row> parseRow(std::string_view line);
  // Where the installed program or the build tree keeps the places file, when it exists.
  static std::optional<std::filesystem::path> resourcePath();

 private:
  struct FoldedName {
    std::string folded;
    const Row* row;
  };

  void load() const;
  const std::vector<Row>* rowsOf(std::int64_t key) const;
  const std::vector<FoldedName>& foldedNames() const;

  // Queries are const: the index loads itself on first use, under the lock.
  mutable std::unordered_map<std::int64_t, std::vector<Row>> cells_;
  mutable std::mutex lock_;  // guards loading and the lazily built tables; cells_ is read-only once loaded
  mutable bool loaded_ = false;
  mutable std::optional<std::unordered_set<std::string>> placeNames_;
  mutable std::optional<std::vector<FoldedName>> foldedNames_;  // built on the first search, then kept
  std::optional<std::filesystem::path> source_;
};

}  // namespace tavimond
