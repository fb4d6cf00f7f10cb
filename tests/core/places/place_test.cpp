/*
 * Checks the Place value type: the region shown to readers, the JSON round trip, and equality
 * together with its hash.
 */
#include "core/places/place.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tavimond {
namespace {

TEST(Place, EditorialRegionIsTheStateOnlyInTheUnitedStates) {
  EXPECT_EQ((Place{"Austin", "Texas", "United States", "US", 0}).editorialRegion(), "Texas");
  EXPECT_EQ((Place{"Washington", "", "United States", "US", 0}).editorialRegion(), "United States");
  EXPECT_EQ((Place{"Paris", "Île-de-France", "France", "FR", 0}).editorialRegion(), "France");
}

TEST(Place, JsonKeepsEveryFieldAndRequiresThemAll) {
  const Place paris{"Paris", "Île-de-France", "France", "FR", 2.5};
  // Keys come out in alphabetical order and non-ASCII letters unescaped, so the text can be
  // compared exactly.
  EXPECT_EQ(
      json::write(paris.toJson()),
      R"({"country":"France","countryCode":"FR","distanceKm":2.5,"name":"Paris","region":"Île-de-France"})");
  EXPECT_EQ(Place::fromJson(paris.toJson()), paris);
  // An empty region and a whole number for the distance are both accepted; only absence or a wrong
  // type fails.
  EXPECT_EQ(Place::fromJson(
                json::parse(R"({"name":"A","region":"","country":"B","countryCode":"BB","distanceKm":3})"))
                .distanceKm,
            3.0);
  for (const char* key : {"name", "region", "country", "countryCode", "distanceKm"}) {
    // A fresh copy on each pass leaves exactly one key missing.
    json::Value missing = paris.toJson();
    missing.erase(key);
    EXPECT_THROW(Place::fromJson(missing), nlohmann::json::exception) << key;
  }
  json::Value wrongType = paris.toJson();
  wrongType["distanceKm"] = "2.5";
  EXPECT_THROW(Place::fromJson(wrongType), nlohmann::json::exception);
}

TEST(Place, EqualityAndHashFollowCanonicalEquivalence) {
  const Place composed{"Z\u00FCrich", "", "Switzerland", "CH", 1.5};
  // A plain u followed by a combining diaeresis: other bytes than the single code point above, but
  // the same text.
  const Place decomposed{"Zu\u0308rich", "", "Switzerland", "CH", 1.5};
  EXPECT_EQ(composed, decomposed);
  // Equal places must hash alike, or the set below could keep both.
  EXPECT_EQ(std::hash<Place>{}(composed), std::hash<Place>{}(decomposed));
  EXPECT_EQ((std::unordered_set<Place>{composed, decomposed}.size()), 1u);
  Place farther = composed;
  farther.distanceKm = 1.6;
  EXPECT_NE(composed, farther);
}

}  // namespace
}  // namespace tavimond
