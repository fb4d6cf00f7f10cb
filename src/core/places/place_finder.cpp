#include "core/places/place_finder.hpp"

#include "core/text/text.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavimond {
namespace {

constexpr double earthDiameterKm = 12742;
constexpr double degree = std::numbers::pi / 180;

std::string fold(std::string_view value) { return text::folded(value); }

Place placeOf(const PlaceFinder::Row& row, double distanceKm) {
  return Place{row.name, row.region, row.country, row.cc, distanceKm};
}

// How many cells to visit on each side of the position's cell so that every place within maxKm is
// among them. One cell of longitude spans fewer kilometres away from the equator (about 38 km at 70°),
// so far north and south more cells are needed; near a pole, all of them.
struct CellSpan {
  std::int64_t latCells = 1;
  std::int64_t lonCells = 1;
};

CellSpan cellSpan(double lat, double lon, double maxKm) {
  constexpr std::int64_t allLat = 181;
  constexpr std::int64_t allLon = 361;
  CellSpan span;
  if (!(maxKm > 0)) return span;
  const double radiusKm = earthDiameterKm / 2;
  const double angle = maxKm / radiusKm;  // radians
  if (angle >= std::numbers::pi / 2) return CellSpan{allLat, allLon};
  // A small margin keeps places at exactly maxKm inside despite rounding.
  const double reachLat = angle / degree + 1e-9;
  const auto latCell = static_cast<std::int64_t>(std::floor(lat + 90));
  span.latCells =
      std::max({span.latCells, latCell - static_cast<std::int64_t>(std::floor(lat + 90 - reachLat)),
                static_cast<std::int64_t>(std::floor(lat + 90 + reachLat)) - latCell});
  if (std::abs(lat) * degree + angle >= std::numbers::pi / 2) {
    span.lonCells = allLon;
    return span;
  }
  // The widest longitude difference of a point within `angle` of the position.
  const double reachLon = std::asin(std::sin(angle) / std::cos(lat * degree)) / degree + 1e-9;
  const auto lonCell = static_cast<std::int64_t>(std::floor(lon + 180));
  span.lonCells =
      std::max({span.lonCells, lonCell - static_cast<std::int64_t>(std::floor(lon + 180 - reachLon)),
                static_cast<std::int64_t>(std::floor(lon + 180 + reachLon)) - lonCell});
  span.lonCells = std::min(span.lonCells, allLon);
  return span;
}

// Whether `larger` is at least five times `smaller` and that product is above zero, without overflow.
bool atLeastFiveTimes(std::int64_t larger, std::int64_t smaller) {
  std::int64_t five = 0;
  // Past the 64-bit range, five times `smaller` is larger than any population or below zero.
  if (__builtin_mul_overflow(smaller, 5, &five)) return false;
  return larger >= five && five > 0;
}

}  // namespace

const std::array<std::string_view, 16> PlaceFinder::regionWords = {
    "africa",  "asia",          "europe",         "north america", "south america", "central america",
    "oceania", "antarctica",    "caribbean",      "middle east",   "scandinavia",   "usa",
    "uk",      "united states", "united kingdom", "great britain"};

PlaceFinder& PlaceFinder::shared() {
  static PlaceFinder finder(resourcePath());
  return finder;
}

PlaceFinder::PlaceFinder(std::optional<std::filesystem::path> source) : source_(std::move(source)) {}

double PlaceFinder::distanceKm(double lat1, double lon1, double lat2, double lon2) {
  const double sinLat = std::sin((lat2 - lat1) * degree / 2);
  const double sinLon = std::sin((lon2 - lon1) * degree / 2);
  const double h = sinLat * sinLat + std::cos(lat1 * degree) * std::cos(lat2 * degree) * sinLon * sinLon;
  return std::asin(std::min(1.0, std::sqrt(h))) * earthDiameterKm;
}

std::int64_t PlaceFinder::cell(double lat, double lon) {
  return static_cast<std::int64_t>(std::floor(lat + 90)) * 1000 +
         static_cast<std::int64_t>(std::floor(lon + 180));
}

void PlaceFinder::load() const {
  std::lock_guard guard(lock_);
  if (loaded_) return;
  // Set before reading, so that a missing or broken file is not tried again.
  loaded_ = true;
  if (!source_) return;
  const std::optional<std::string> text = readText(*source_);
  if (!text) return;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    if (std::optional<Row> row = parseRow(line)) {
      cells_[cell(row->lat, row->lon)].push_back(std::move(*row));
    }
  }
}

const std::vector<PlaceFinder::Row>* PlaceFinder::rowsOf(std::int64_t key) const {
  const auto found = cells_.find(key);
  return found == cells_.end() ? nullptr : &found->second;
}

std::optional<Place> PlaceFinder::nearest(double lat, double lon, double maxKm) const {
  if (!(lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180)) return std::nullopt;
  if (lat == 0 && lon == 0) return std::nullopt;  // an unset position, not the Gulf of Guinea
  load();
  const std::int64_t key = cell(lat, lon);
  const CellSpan span = cellSpan(lat, lon, maxKm);
  const std::int64_t latCell = key / 1000;
  const std::int64_t lonCell = key % 1000;
  const auto visit = [&](auto&& each) {
    // Cells off the grid hold nothing; skipping them keeps a pole-wide search short.
    for (std::int64_t a = std::max(-span.latCells, -latCell); a <= std::min(span.latCells, 180 - latCell);
         ++a) {
      for (std::int64_t b = std::max(-span.lonCells, -lonCell); b <= std::min(span.lonCells, 360 - lonCell);
           ++b) {
        if (const std::vector<Row>* rows = rowsOf(key + 1000 * a + b)) {
          for (const Row& row : *rows) each(row);
        }
      }
    }
  };

  // First the scored pick: distance less 2.2 km for every tenfold of population above 5000.
  const Row* pick = nullptr;
  double pickDistance = 0;
  double pickScore = 0;
  visit([&](const Row& row) {
    const double distance = distanceKm(lat, lon, row.lat, row.lon);
    if (distance > maxKm) return;
    const double score =
        distance - 2.2 * std::log10(static_cast<double>(std::max<std::int64_t>(row.pop, 5000)) / 5000);
    if (pick == nullptr || score < pickScore) {
      pick = &row;
      pickDistance = distance;
      pickScore = score;
    }
  });
  if (pick == nullptr) return std::nullopt;

  // Then a town at least five times as large whose estimated radius holds the position: a photo
  // taken in a city's centre names the city, not the suburb that happens to be nearer.
  visit([&](const Row& row) {
    if (!atLeastFiveTimes(row.pop, pick->pop)) return;
    const double distance = distanceKm(lat, lon, row.lat, row.lon);
    if (distance > 0.012 * std::sqrt(static_cast<double>(row.pop)) || distance > maxKm) return;
    if (pick->pop < row.pop) {
      pick = &row;
      pickDistance = distance;
    }
  });
  return placeOf(*pick, std::round(pickDistance * 10) / 10);
}

// Folding every name on every keystroke would cost milliseconds; the folded names are kept instead.
const std::vector<PlaceFinder::FoldedName>& PlaceFinder::foldedNames() const {
  load();
  std::lock_guard guard(lock_);
  if (!foldedNames_) {
    foldedNames_.emplace();
    for (const auto& [key, rows] : cells_) {
      for (const Row& row : rows) foldedNames_->push_back(FoldedName{fold(row.name), &row});
    }
  }
  return *foldedNames_;
}

std::vector<Place> PlaceFinder::search(std::string_view text, std::size_t limit) const {
  const std::string prefix = fold(text::trimWhitespace(text));
  if (text::characterCount(prefix) < 2) return {};
  std::vector<const Row*> found;
  for (const FoldedName& name : foldedNames()) {
    if (name.folded.starts_with(prefix)) found.push_back(name.row);
  }
  std::stable_sort(found.begin(), found.end(), [](const Row* a, const Row* b) { return a->pop > b->pop; });
  std::vector<Place> places;
  for (std::size_t i = 0; i < found.size() && i < limit; ++i) places.push_back(placeOf(*found[i], 0));
  return places;
}

std::optional<Place> PlaceFinder::resolve(std::string_view city, std::string_view region) const {
  const std::string foldedCity = fold(city);
  std::vector<Place> named;
  for (Place& candidate : search(city, 50)) {
    if (fold(candidate.name) == foldedCity) named.push_back(std::move(candidate));
  }
  if (named.empty()) return std::nullopt;
  if (region.empty()) return named.front();
  const std::string wanted = text::lowercased(region);
  const auto is = [&wanted](std::string_view value) {
    return text::canonicallyEqual(text::lowercased(value), wanted);
  };
  for (const Place& place : named) {
    if (is(place.region) || is(place.country) || is(place.countryCode) ||
        (wanted == "uk" && place.countryCode == "GB") || (wanted == "usa" && place.countryCode == "US")) {
      return place;
    }
  }
  return std::nullopt;
}

bool PlaceFinder::isPlaceName(std::string_view word) const {
  const std::string key = text::lowercased(text::trimWhitespace(word));
  if (std::find(regionWords.begin(), regionWords.end(), key) != regionWords.end()) return true;
  load();
  std::lock_guard guard(lock_);
  if (!placeNames_) {
    placeNames_.emplace();
    for (const auto& [cellKey, rows] : cells_) {
      for (const Row& row : rows) {
        if (row.pop >= 100000) placeNames_->insert(text::canonicalKey(text::lowercased(row.name)));
        placeNames_->insert(text::canonicalKey(text::lowercased(row.region)));
        placeNames_->insert(text::canonicalKey(text::lowercased(row.country)));
      }
    }
    placeNames_->erase("");
  }
  return placeNames_->contains(text::canonicalKey(key));
}

}  // namespace tavimond
