/*
 * Checks the line of place and date that opens an editorial caption, such as Paris, France - May
 * 3, 2024:. The prefix call builds the line, hasPrefix recognises it at the start of a
 * description, place and placeReadings take city and region back out of it, and apply puts a line
 * in front of a description, replacing one already there. The last test joins these: applying a
 * built line again must change nothing.
 */
#include "core/keywords/editorial_caption.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace tavimond {
namespace EditorialCaption {
// The test library finds this through the namespace of its argument, so it stands beside
// CityRegion and not in the unnamed namespace. Without it a failed comparison would print raw
// bytes.
void PrintTo(const CityRegion& place, std::ostream* out) {
  *out << "{" << place.city << " | " << place.region << "}";
}
}  // namespace EditorialCaption

namespace {

using EditorialCaption::CityRegion;

// A day outside 1 to 31 is left out and the line keeps month and year. A month outside 1 to 12, a
// year outside 1000 to 9999, or a place with neither city nor region gives an empty line. Both
// names are trimmed first, no-break and ideographic spaces included.
TEST(EditorialCaptionPrefix, BuildsTheLineOrNothing) {
  struct Case {
    std::string city;
    std::string region;
    std::optional<std::int64_t> day;
    std::int64_t month;
    std::int64_t year;
    std::string line;
  } cases[] = {
      {"Paris", "France", 3, 5, 2024, "Paris, France - May 3, 2024:"},
      {"Paris", "France", std::nullopt, 5, 2024, "Paris, France - May 2024:"},
      {"Paris", "France", 0, 5, 2024, "Paris, France - May 2024:"},
      {"Paris", "France", 32, 5, 2024, "Paris, France - May 2024:"},
      {"Paris", "France", 31, 12, 9999, "Paris, France - December 31, 9999:"},
      {" Paris\t", "\u00A0France ", 1, 1, 1000, "Paris, France - January 1, 1000:"},
      {"Paris", "", 3, 5, 2024, "Paris - May 3, 2024:"},
      {"Paris", " \t", 3, 5, 2024, "Paris - May 3, 2024:"},
      {"", "France", 3, 5, 2024, "France - May 3, 2024:"},
      {" ", "\u3000", 3, 5, 2024, ""},
      {"Paris", "France", 3, 0, 2024, ""},
      {"Paris", "France", 3, 13, 2024, ""},
      {"Paris", "France", 3, 5, 999, ""},
      {"Paris", "France", 3, 5, 10000, ""},
  };
  for (const auto& c : cases) {
    // In the failure message, -1 stands for a missing day.
    EXPECT_EQ(EditorialCaption::prefix(c.city, c.region, c.day, c.month, c.year), c.line)
        << c.city << "|" << c.region << "|" << c.day.value_or(-1) << "|" << c.month << "|" << c.year;
  }
}

// The dash may be a hyphen or an en dash but needs space around it, the month its capital, the day
// at most two digits and the year four. White space must follow the colon, so a line with no
// caption after it doesn't count. The match starts at the beginning of the description, and
// neither an earlier colon nor a line break may be passed over.
TEST(EditorialCaptionHasPrefix, RecognisesOnlyACompleteLineFollowedBySpace) {
  struct Case {
    std::string description;
    bool has;
  } cases[] = {
      {"Paris, France - May 3, 2024: Crowds", true},
      {"Paris, France \u2013 May 3, 2024: Crowds", true},
      {"Paris - May 2024:\nCrowds", true},
      {"Paris - May 3, 2024:\u00A0Crowds", true},
      {"\u6771\u4EAC - May \u0664, \u0662\u0660\u0662\u0664: Crowds", true},  // any decimal digits
      {"Paris, France - may 3, 2024: Crowds", false},
      {"Paris - May 123, 2024: Crowds", false},
      {"Paris - May 24: Crowds", false},
      {"Paris - May 2024:", false},
      {"Paris - May 2024:Crowds", false},
      {"Paris-May 2024: Crowds", false},
      {"Note: Paris - May 2024: Crowds", false},
      {"Crowds\nParis - May 2024: Crowds", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EditorialCaption::hasPrefix(c.description), c.has) << c.description;
}

// The city is the part before the first comma and the region the part after the last, so
// Île-de-France in the middle is left out. Unlike hasPrefix, this accepts a line that ends at its
// colon. Any white space may surround the dash, as the no-break space and tab show.
TEST(EditorialCaptionPlace, ReadsCityAndRegionFromTheLine) {
  struct Case {
    std::string description;
    std::optional<CityRegion> place;
  } cases[] = {
      {"Paris, France - May 3, 2024: Crowds", CityRegion{"Paris", "France"}},
      {"Paris, \u00CEle-de-France, France - May 3, 2024: Crowds", CityRegion{"Paris", "France"}},
      {"Paris - May 2024:", CityRegion{"Paris", ""}},
      {"Paris \u2013 May 2024: Crowds", CityRegion{"Paris", ""}},
      {", France - May 2024: Crowds", CityRegion{"France", ""}},
      {" , France - May 2024: Crowds", std::nullopt},
      // The dash before the date separates the place; dashes in the caption after it do not.
      {"Paris, France \u2013 May 3, 2024: Crowds - market day", CityRegion{"Paris", "France"}},
      {"Paris, France \u2013 May 2024: Crowds - Nice - June 2024: more", CityRegion{"Paris", "France"}},
      {"Paris, Provence - Alpes - May 2024: Crowds", CityRegion{"Paris", "Provence - Alpes"}},
      {"Paris\u00A0-\tMay 2024: Crowds", CityRegion{"Paris", ""}},
      {"Crowds at the market", std::nullopt},
      {"Paris - may 2024: Crowds", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(EditorialCaption::place(c.description), c.place) << c.description;
}

// A place that holds " - " is read at the date's dash first and, as lines were read before that, at
// the first dash too; the caller keeps the first reading that names a known place.
TEST(EditorialCaptionPlace, ReadingsAtTheDateAndAtTheFirstDash) {
  using Readings = std::vector<CityRegion>;
  // The vectors are compared in order, so the reading at the date's dash has to come first. For
  // Paris, Provence - Alpes that gives the region Provence - Alpes, then Provence from the earlier
  // dash. A description without a readable line gives an empty list, not an empty place.
  const std::pair<std::string, Readings> cases[] = {
      {"Nice - France - May 3, 2024: Carnival", {{"Nice - France", ""}, {"Nice", ""}}},
      {"Paris - Nice - May 2024: Train", {{"Paris - Nice", ""}, {"Paris", ""}}},
      {"Paris, Provence - Alpes - May 2024: Crowds", {{"Paris", "Provence - Alpes"}, {"Paris", "Provence"}}},
      // Lines whose first dash is the date's have one reading.
      {"Paris, France - May 3, 2024: Crowds", {{"Paris", "France"}}},
      {"Paris \u2013 May 2024: Crowds", {{"Paris", ""}}},
      // A dash in the caption, after the line, gives no second reading.
      {"Paris, France \u2013 May 3, 2024: Crowds - market day", {{"Paris", "France"}}},
      {"Nice \u2013 May 3, 2024: Carnival \u2013 day one", {{"Nice", ""}}},
      {"Nice \u2013 France \u2013 May 3, 2024: Carnival", {{"Nice \u2013 France", ""}, {"Nice", ""}}},
      {" , France - May 2024: Crowds", {}},
      {"Crowds - Nice", {}},
  };
  for (const auto& [description, readings] : cases)
    EXPECT_EQ(EditorialCaption::placeReadings(description), readings) << description;
}

// The old line is taken off, then the new one is added with a single space. A line that ends at
// its colon is removed as well, though hasPrefix alone would refuse it. Spaces and tabs after the
// old colon go, but a line feed there stays, which gives a space followed by the break. With an
// empty new line the description is just trimmed and its old line kept.
TEST(EditorialCaptionApply, ReplacesAnOldLineAndKeepsTheText) {
  const std::string line = "Paris, France - May 3, 2024:";
  struct Case {
    std::string line;
    std::string description;
    std::string result;
  } cases[] = {
      {line, "Berlin, Germany - May 4, 2024: Crowds", line + " Crowds"},
      {line, "Berlin \u2013 June 2023:\tCrowds ", line + " Crowds"},
      {line, "  Crowds  ", line + " Crowds"},
      {line, "", line},
      {line, " \n ", line},
      {line, "Berlin - May 2024:", line},
      {line, "Note: crowds", line + " Note: crowds"},
      {line, "Berlin - May 2024:\nCrowds", line + " \nCrowds"},
      {"", " Berlin - May 2024: Crowds\n", "Berlin - May 2024: Crowds"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EditorialCaption::apply(c.line, c.description), c.result) << c.description;
  }
}

TEST(EditorialCaptionApply, ApplyingTwiceEqualsApplyingOnce) {
  // Three shapes of line: full, without region and day (São Paulo - November 1999:), and with a
  // region alone (Tokyo - January 31, 2030:).
  const std::string lines[] = {
      EditorialCaption::prefix("Paris", "France", 3, 5, 2024),
      EditorialCaption::prefix("S\u00E3o Paulo", "", std::nullopt, 11, 1999),
      EditorialCaption::prefix("", "Tokyo", 31, 1, 2030),
  };
  const std::string descriptions[] = {
      "", "Crowds", "Berlin - May 2024: Crowds", "Crowds\n", "Rome - June 2020:\n Crowds ", "Note: crowds"};
  for (const auto& line : lines) {
    // The space is added because hasPrefix wants one after the colon. The check stops the test if
    // a line came out empty or unrecognised, since the comparison below would then prove little.
    ASSERT_TRUE(EditorialCaption::hasPrefix(line + " "));
    for (const auto& description : descriptions) {
      const std::string once = EditorialCaption::apply(line, description);
      // The second call must recognise the line the first one wrote and replace it; if it didn't,
      // the lines would pile up.
      EXPECT_EQ(EditorialCaption::apply(line, once), once) << line << " | " << description;
    }
  }
}

}  // namespace
}  // namespace tavimond
