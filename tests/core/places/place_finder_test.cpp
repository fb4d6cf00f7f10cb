/*
 * Exercises PlaceFinder through real files on disk. Rows built as tab-separated text are written
 * to a temporary folder, plain or as raw DEFLATE, and a finder opened on that path answers
 * nearest, search, resolve and isPlaceName. The finder reads its file on the first call that needs
 * it and keeps the result, even an empty one, so the order of writing and asking matters. Most
 * tests therefore write first, while the loading tests change the file between calls to show what
 * was read.
 */
#include "core/places/place_finder.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace tavimond {
namespace {

using testing::TempDir;
using testing::writeText;

// Compresses in a single call: deflateBound sizes the buffer for the worst case, so Z_FINISH can
// reach Z_STREAM_END without a loop, and total_out then cuts the unused tail.
std::string deflateRaw(const std::string& text) {
  z_stream stream{};
  // Negative window bits make zlib write a bare DEFLATE stream with a 32 KB window, without the
  // zlib header and checksum.
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, text.size()), '\0');
  // The cast is needed because next_in is not a pointer to const by default; deflate only reads
  // from it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Degrees of latitude that make `km` kilometres along a meridian.
double northKm(double km) { return km / (12742 * std::numbers::pi / 360); }

// Builds one row in the order name, region, country, code, latitude, longitude, population. The
// text fields go in as given, so a tab inside one would shift the fields after it.
std::string line(const std::string& name, double lat, double lon, long long pop,
                 const std::string& region = "R", const std::string& country = "Testland",
                 const std::string& cc = "TL") {
  // The longest numbers used fit easily: 13 characters of latitude, 14 of longitude, 20 of
  // population, two tabs and the terminator make 50.
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "%.9f\t%.9f\t%lld", lat, lon, pop);
  return name + "\t" + region + "\t" + country + "\t" + cc + "\t" + numbers + "\n";
}

// A places file in a temporary folder, plain text or raw DEFLATE by its extension.
class PlacesFile {
 public:
  explicit PlacesFile(const std::string& text, const std::string& name = "places.tsv") : path_(dir_ / name) {
    write(text);
  }
  // Replaces the content under the same path, so a test can change the file after a finder has
  // loaded it.
  void write(const std::string& text) const {
    // extension() yields only the last suffix, so places.tsv.zz is compressed and places.tsv is
    // not.
    writeText(path_, path_.extension() == ".zz" ? deflateRaw(text) : text);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  // Must stay declared before path_, whose initializer already uses it.
  TempDir dir_;
  std::filesystem::path path_;
};

// Keeps the order of the results, so comparing the list also checks the ranking.
std::vector<std::string> names(const std::vector<Place>& places) {
  std::vector<std::string> result;
  for (const Place& place : places) result.push_back(place.name);
  return result;
}

// The parameter is a suffix for places.tsv: empty for plain text, .zz for DEFLATE. Both runs must
// give the same answers from the same rows.
class PlacesFormat : public ::testing::TestWithParam<const char*> {};

TEST_P(PlacesFormat, ReadsTheSevenFieldsAndSkipsBrokenLines) {
  const std::string text =
      "Alpha\tRegion A\tCountry A\tAA\t10.5\t20.5\t1000\n"
      "\n"
      "Bravo\t\tCountry B\tBB\t10.5\t20.6\t\textra\tfields\n"  // empty region and population
      "Charlie\tR\tC\tCC\t10.5\t20.7\n"                        // six fields
      "Delta\tR\tC\tDD\tnorth\t20.5\t5\n"                      // latitude is not a number
      "Echo\tR\tC\tEE\t10.5\t20.5x\t5\n"                       // nor is this longitude
      "Foxtrot\tR\tC\tFF\tinf\t20.5\t5\n"                      // not on the globe
      "Golf\tR\tC\tGG\t10.5\t200\t5\n"                         // not on the globe
      " Hotel \tR\tC\tHH\t+10.5\t20.8\t12x\n";                 // taken as it stands; bad population
  const PlacesFile file(text, std::string("places.tsv") + GetParam());
  PlaceFinder finder(file.path());

  const auto found = finder.nearest(10.5, 20.5, 50);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (Place{"Alpha", "Region A", "Country A", "AA", 0}));
  EXPECT_EQ(names(finder.search("al", 8)), std::vector<std::string>{"Alpha"});
  const auto bravo = finder.search("bravo", 8);
  ASSERT_EQ(bravo.size(), 1u);
  // Bravo has nine fields; the first seven are used, the empty region stays empty and the empty
  // population does not drop the row.
  EXPECT_EQ(bravo[0], (Place{"Bravo", "", "Country B", "BB", 0}));
  for (const char* skipped : {"charlie", "delta", "echo", "foxtrot", "golf"}) {
    EXPECT_TRUE(finder.search(skipped, 8).empty()) << skipped;
  }
  // Names are not trimmed; the population 0 of a bad field leaves Hotel behind larger Alpha.
  EXPECT_TRUE(finder.search("hotel", 8).empty());
  // Hotel lies exactly at this position and Alpha about 33 km west. That it is found at all shows
  // that a leading plus sign and a population of 12x do not drop a row.
  EXPECT_EQ(finder.nearest(10.5, 20.8, 50)->name, " Hotel ");
}

INSTANTIATE_TEST_SUITE_P(PlainAndDeflated, PlacesFormat, ::testing::Values("", ".zz"));

TEST(PlaceFinder, BrokenOrMissingFileLeavesTheIndexEmpty) {
  const std::string good = line("Paris", 48.85, 2.35, 2000000, "Île-de-France", "France", "FR");
  std::string truncated = deflateRaw(good);
  // Half the stream lacks its end, so the load has to fail as a whole instead of keeping the rows
  // already unpacked.
  truncated.resize(truncated.size() / 2);
  struct Case {
    const char* label;
    std::string bytes;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"plain text named .zz", good, "places.tsv.zz"},
      {"truncated DEFLATE", truncated, "places.tsv.zz"},
      {"invalid UTF-8", "Par\xC3\x28s\tR\tC\tFR\t48.85\t2.35\t5\n", "places.tsv"},
  };
  for (const Case& broken : cases) {
    TempDir dir;
    writeText(dir / broken.name, broken.bytes);
    PlaceFinder finder(dir / broken.name);
    EXPECT_FALSE(finder.nearest(48.85, 2.35, 50)) << broken.label;
    EXPECT_TRUE(finder.search("par", 8).empty()) << broken.label;
    EXPECT_FALSE(finder.isPlaceName("france")) << broken.label;
    // Region words do not depend on the index, so they still work when loading fails.
    EXPECT_TRUE(finder.isPlaceName("Europe")) << broken.label;
  }
  TempDir dir;
  PlaceFinder missing(dir / "none.tsv.zz");
  EXPECT_FALSE(missing.resolve("Paris", ""));
  // A finder may also be built without a path; it then answers like one with an empty index.
  PlaceFinder noSource(std::nullopt);
  EXPECT_TRUE(noSource.search("paris", 8).empty());
}

TEST(PlaceFinder, RejectsPositionsOffTheGlobeAndTheUnsetPosition) {
  const PlacesFile file(line("Null Island", 0.01, 0.01, 100000) + line("Pole", 89.99, 0.5, 100000) +
                        line("Dateline", 10, -179.99, 100000));
  PlaceFinder finder(file.path());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Exactly 0, 0 counts as unset, although Null Island is only about 1.6 km away. Moving to
  // longitude 0.001 below is enough to get an answer.
  const std::vector<std::pair<double, double>> off = {
      {0, 0}, {91, 0.5}, {10, -181}, {nan, 0.5}, {89.99, nan}};
  for (const auto& [lat, lon] : off) EXPECT_FALSE(finder.nearest(lat, lon, 50)) << lat << ", " << lon;
  EXPECT_EQ(finder.nearest(0, 0.001, 50)->name, "Null Island");
  // The limits themselves are valid: latitude 90 and longitude -180 are accepted, each about 1.1
  // km from its place.
  EXPECT_EQ(finder.nearest(90, 0.5, 50)->name, "Pole");
  EXPECT_EQ(finder.nearest(10, -180, 50)->name, "Dateline");
}

TEST(PlaceFinder, NearestScoresDistanceWithAPopulationBonus) {
  const double lat = 45.5;
  const double lon = 10.5;
  struct Case {
    const char* label;
    std::string rows;
    const char* expected;  // nullptr: none
    double km;
  };
  // Places are moved along the meridian only, so the offset is the distance. The two suburb cases
  // differ just in the city's offset, which puts the radius for a million people between 10 and 13
  // km.
  const std::vector<Case> cases = {
      {"the larger town wins on score",
       line("Village", lat + northKm(3), lon, 2000) + line("Town", lat - northKm(4), lon, 50000), "Town",
       4.0},
      {"a city whose radius holds the position replaces the suburb",
       line("Suburb", lat + northKm(2), lon, 20000) + line("City", lat - northKm(10), lon, 1000000), "City",
       10.0},
      {"the city beyond its radius leaves the suburb",
       line("Suburb", lat + northKm(2), lon, 20000) + line("City", lat - northKm(13), lon, 1000000), "Suburb",
       2.0},
      {"a pick of population 0 is never replaced",
       line("Hamlet", lat + northKm(0.5), lon, 0) + line("City", lat - northKm(6), lon, 1000000), "Hamlet",
       0.5},
      {"equal scores keep the earlier row",
       line("First", lat + northKm(3), lon, 10) + line("Second", lat - northKm(3), lon, 10), "First", 3.0},
      {"places beyond maxKm are ignored", line("Far", lat + northKm(50.2), lon, 9000000), nullptr, 0},
      {"a population near the 64-bit limit picks, and is never outgrown",
       line("Giant", lat + northKm(1), lon, std::numeric_limits<long long>::max()) +
           line("Other", lat - northKm(1), lon, std::numeric_limits<long long>::max()),
       "Giant", 1.0},
  };
  for (const Case& c : cases) {
    const PlacesFile file(c.rows);
    PlaceFinder finder(file.path());
    const auto found = finder.nearest(lat, lon, 50);
    if (c.expected == nullptr) {
      EXPECT_FALSE(found) << c.label;
      continue;
    }
    ASSERT_TRUE(found) << c.label;
    EXPECT_EQ(found->name, c.expected) << c.label;
    // Rows hold nine decimals of a degree, too coarse for a raw distance to equal 4.0 this
    // closely, so the match depends on the finder rounding its result.
    EXPECT_DOUBLE_EQ(found->distanceKm, c.km) << c.label;
  }
}

TEST(PlaceFinder, NearestLooksIntoTheNeighbouringCells) {
  // The position sits in a cell's corner; the places lie in the cells around it.
  const PlacesFile file(line("North East", 46.0 + northKm(1), 11.001, 100) +
                        line("South West", 44.9, 9.9, 100000));
  PlaceFinder finder(file.path());
  // The place is at about 46.009, 11.001, across a whole degree in both directions yet little more
  // than 1 km away. Searching only the position's own cell would miss it.
  EXPECT_EQ(finder.nearest(45.999, 10.999, 50)->name, "North East");
  EXPECT_EQ(finder.nearest(45.001, 10.001, 50)->name, "South West");
}

TEST(PlaceFinder, FindsPlacesWithinReachFarFromTheEquator) {
  // At 70° one degree of longitude is 38 km: a place 42 km east or west lies two cells away.
  const PlacesFile file(line("West", 70.2, 18.9, 50000) + line("Far East", 70.2, 23.2, 50000));
  PlaceFinder finder(file.path());
  const auto west = finder.nearest(70.2, 20.01, 50);
  ASSERT_TRUE(west);
  EXPECT_EQ(west->name, "West");
  // The allowance of 0.05 is the most that rounding to one decimal can change.
  EXPECT_NEAR(west->distanceKm, PlaceFinder::distanceKm(70.2, 20.01, 70.2, 18.9), 0.05);
  EXPECT_LT(west->distanceKm, 50);
  // The same place at just under 42 km drops out once the limit is 41, and Far East is about 120
  // km away.
  EXPECT_FALSE(finder.nearest(70.2, 20.01, 41));
  // Next to the pole every longitude is close.
  const PlacesFile pole(line("Station", 89.8, -120, 10));
  PlaceFinder polar(pole.path());
  // The longitudes are 180 degrees apart, so the way leads over the pole: 0.1 plus 0.2 degrees,
  // about 33 km.
  EXPECT_EQ(polar.nearest(89.9, 60, 50)->name, "Station");
}

TEST(PlaceFinder, SearchFoldsCaseAndDiacriticsAndSortsByPopulation) {
  const PlacesFile file(line("Zurbarán", 1, 1, 1000) + line("Zürich", 2, 2, 400000) +
                        line("Zug", 3, 3, 30000) + line("ZURRIEQ", 4, 4, 10000) + line("Azur", 5, 5, 900000));
  PlaceFinder finder(file.path());
  // The query is trimmed and matched as a prefix, which leaves out Azur despite its largest
  // population. The rest follow by 400000, 10000 and 1000.
  EXPECT_EQ(names(finder.search(" zur\t", 8)), (std::vector<std::string>{"Zürich", "ZURRIEQ", "Zurbarán"}));
  // The limit applies after sorting, so the least populous match is the one cut.
  EXPECT_EQ(names(finder.search("ZÜR", 2)), (std::vector<std::string>{"Zürich", "ZURRIEQ"}));
  EXPECT_EQ(names(finder.search("zurbaran", 8)), std::vector<std::string>{"Zurbarán"});
  EXPECT_TRUE(finder.search("zur", 0).empty());
  // Length is measured after trimming: a single letter padded with blanks is still too short.
  for (const char* tooShort : {"z", "  z  ", "", "\t"})
    EXPECT_TRUE(finder.search(tooShort, 8).empty()) << tooShort;
  const auto zurich = finder.search("zürich", 1);
  ASSERT_EQ(zurich.size(), 1u);
  // A search has no position to measure from, so the distance stays 0.
  EXPECT_EQ(zurich[0].distanceKm, 0);
}

TEST(PlaceFinder, ResolveMatchesTheRegionCountryOrCode) {
  const PlacesFile file(line("London", 51.5, -0.1, 8000000, "England", "United Kingdom", "GB") +
                        line("London", 43.0, -81.2, 400000, "Ontario", "Canada", "CA") +
                        line("Paris", 33.7, -95.6, 25000, "Texas", "United States", "US") +
                        line("Paris", 48.9, 2.3, 2000000, "Île-de-France", "France", "FR") +
                        line("Londonderry", 55.0, -7.3, 9000000, "Northern Ireland", "United Kingdom", "GB"));
  PlaceFinder finder(file.path());
  struct Case {
    const char* city;
    const char* region;
    const char* country;  // nullptr: none
  };
  // With no region the most populous exact match wins: London in England, not Londonderry, which
  // has more people but only shares the prefix. A region that matches nothing gives no result
  // instead of falling back to the largest city.
  const std::vector<Case> cases = {
      {"London", "", "United Kingdom"},
      {"london", "ontario", "Canada"},
      {"LONDON", "UK", "United Kingdom"},
      {"London", "ca", "Canada"},
      {"Paris", "Usa", "United States"},
      {"Paris", "TEXAS", "United States"},
      {"paris", "île-de-france", "France"},
      {"Paris", "ÎLE-DE-FRANCE", "France"},
      {"Paris", "Germany", nullptr},
      {"Lond", "", nullptr},
      {" London", "", nullptr},  // the city is compared untrimmed
  };
  for (const Case& c : cases) {
    const auto found = finder.resolve(c.city, c.region);
    if (c.country == nullptr) {
      EXPECT_FALSE(found) << c.city << " / " << c.region;
    } else {
      ASSERT_TRUE(found) << c.city << " / " << c.region;
      EXPECT_EQ(found->country, c.country) << c.city << " / " << c.region;
      EXPECT_EQ(found->distanceKm, 0);
    }
  }
}

TEST(PlaceFinder, ResolveComparesOnlyTheFirstFiftySearchResults) {
  std::string rows;
  for (int i = 0; i < 50; ++i)
    rows += line("Springfield " + std::to_string(i), 40, -90 + i * 0.1, 100001 + i);
  rows += line("Springfield", 39.8, -89.6, 100000, "Illinois", "United States", "US");
  const PlacesFile file(rows);
  PlaceFinder finder(file.path());
  EXPECT_FALSE(finder.resolve("Springfield", ""));
  // A longer name narrows the prefix search to a single row, so the limit no longer matters.
  EXPECT_TRUE(finder.resolve("Springfield 7", ""));
}

TEST(PlaceFinder, IsPlaceNameKnowsRegionWordsLargePlacesRegionsAndCountries) {
  TempDir dir;
  const auto path = dir / "places.tsv";
  PlaceFinder finder(path);
  // Region words are answered without loading: the file written afterwards is still read.
  EXPECT_TRUE(finder.isPlaceName("  Middle EAST\t"));
  // The populations 100000 and 99999 sit on both sides of the limit for counting as a place name.
  // Tall Region has only 10 people as a place and passes as the region of Bigtown.
  writeText(path, line("Bigtown", 1, 1, 100000, "Tall Region", "Testland") +
                      line("Smallville", 2, 2, 99999, "", "Testland") +
                      line("Tall Region", 3, 3, 10, "Other", "Testland"));
  for (const char* word : {"bigtown", " BIGTOWN ", "tall region", "testland", "usa"})
    EXPECT_TRUE(finder.isPlaceName(word)) << word;
  // Smallville's empty region must not make the empty word a place name, and "other region" fails
  // because the whole word has to match.
  for (const char* word : {"smallville", "", "other region"}) EXPECT_FALSE(finder.isPlaceName(word)) << word;
  EXPECT_TRUE(finder.isPlaceName("other"));
}

TEST(PlaceFinder, LoadsOnceUnderConcurrentFirstCallsAndNeverRetries) {
  const PlacesFile file(line("Alpha", 10.5, 20.5, 1000), "places.tsv.zz");
  PlaceFinder finder(file.path());
  std::vector<std::thread> threads;
  // Holds int because vector<bool> packs its elements into shared words, and threads writing
  // neighbouring ones would race.
  std::vector<int> found(8, 0);
  for (std::size_t i = 0; i < found.size(); ++i) {
    // The index is captured by value since the loop goes on changing it; each thread writes only
    // its own slot.
    threads.emplace_back([&, i] {
      const bool near = finder.nearest(10.5, 20.5, 50).has_value();
      const bool named = finder.search("alpha", 8).size() == 1;
      const bool word = !finder.isPlaceName("alpha");  // too small to count as a place name
      found[i] = near && named && word;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(found, std::vector<int>(8, 1));

  file.write(line("Bravo", 10.5, 20.5, 5000000));  // a loaded index never reads again
  EXPECT_EQ(finder.nearest(10.5, 20.5, 50)->name, "Alpha");
  // Bravo's 5000000 people would make it a place name if the new content had been read.
  EXPECT_FALSE(finder.isPlaceName("bravo"));

  TempDir dir;
  PlaceFinder empty(dir / "late.tsv");
  EXPECT_FALSE(empty.nearest(10.5, 20.5, 50));
  writeText(dir / "late.tsv", line("Alpha", 10.5, 20.5, 1000));  // nor does an index whose file was missing
  EXPECT_FALSE(empty.nearest(10.5, 20.5, 50));
}

}  // namespace
}  // namespace tavimond
