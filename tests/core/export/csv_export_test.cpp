/*
 * Pins down how text is shortened to a limit and turned into a CSV cell, and the fixed data for
 * each agency: ids, file names, headers, JSON form and category lists. The text tests run tables
 * of input and expected output through one call each, so a new rule needs only a new row. The
 * agency tests loop over AgencyCSV::all(), while the literal id list must be extended by hand when
 * a kind is added.
 */
#include "core/export/csv_export.hpp"

#include "core/agencies/agency_categories.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace tavimond {
namespace {

TEST(CSVExport, CutAtTheLastSpaceWithinTheLimit) {
  struct Case {
    const char* text;
    std::int64_t limit;
    const char* expected;
  };
  // Text over the limit is cut to that many characters, then back to the last space among them,
  // then stripped of spaces and punctuation at both ends. "Bay, - ; calm sea" at 12 keeps "Bay, -
  // ; cal", falls back to "Bay, - ;" and ends as "Bay".
  const Case cases[] = {
      {"Sunset over the bay, calm", 20, "Sunset over the"},
      {"Hello world foo", 11, "Hello"},  // the space after "world" lies beyond the limit
      {"Hello world", 11, "Hello world"},
      {"Pneumonoultramicroscopic", 10, "Pneumonoul"},
      {" Sunset, ", 20, " Sunset, "},  // within the limit: not trimmed
      {"Bay, - ; calm sea", 12, "Bay"},
      {"-Sunset:over", 8, "Sunset"},                 // no space: all eight kept, then trimmed
      {"Crème brûlée au café", 13, "Crème brûlée"},  // counted in characters, not bytes
      {"e\u0301e\u0301e\u0301 x", 3, "e\u0301e\u0301e\u0301"},
      {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 flag", 1,
       "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"},  // one flag, one character
      {"a b", 0, ""},
      {"a b", -5, ""},
      {"", 5, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CSVExport::cut(c.text, c.limit), c.expected) << c.text << " @" << c.limit;
}

TEST(CSVExport, FieldQuotingAndLineBreaks) {
  struct Case {
    const char* cell;
    const char* expected;
  };
  // A CRLF pair counts as one break and becomes one space, so "\r\n\n" gives two. Breaks are gone
  // by then and need no quotes. In the accent row a combining mark follows the comma and must not
  // hide it.
  const Case cases[] = {
      {"a,b", "\"a,b\""},
      {"a\"b", "\"a\"\"b\""},
      {"one\r\ntwo", "one two"},
      {"a\n\nb", "a  b"},
      {"a\r\rb\r\n\nc", "a  b  c"},
      {"semi;colon", "semi;colon"},
      {" padded ", " padded "},
      {"tab\there", "tab\there"},
      {"comma,\u0301accent", "\"comma,\u0301accent\""},
      {"line\none, \"two\"", "\"line one, \"\"two\"\"\""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CSVExport::field(c.cell), c.expected) << c.cell;
}

TEST(AgencyCSV, KindsNamesFilesAndHeaders) {
  std::vector<std::string> ids;
  for (AgencyCSV kind : AgencyCSV::all()) {
    ids.emplace_back(kind.id());
    EXPECT_EQ(AgencyCSV::fromId(kind.id()), kind);
    EXPECT_EQ(kind.fileName(), "tavimond-" + std::string(kind.id()) + ".csv");
    EXPECT_FALSE(kind.howToUpload().empty());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"adobe", "shutterstock", "vecteezy", "dreamstime"}));
  EXPECT_EQ(AgencyCSV(AgencyCSV::adobe).name(), "Adobe Stock");
  EXPECT_EQ(AgencyCSV(AgencyCSV::dreamstime).header().size(), 15u);
  EXPECT_EQ(AgencyCSV(AgencyCSV::dreamstime).header()[6], "keywords");
  EXPECT_EQ(AgencyCSV(AgencyCSV::shutterstock).header().size(), 7u);
  EXPECT_EQ(AgencyCSV(AgencyCSV::vecteezy).header().size(), 4u);
  // Ids match exactly, with no case folding or trimming.
  for (const char* other : {"Adobe", "ADOBE", " adobe", "istock", ""})
    EXPECT_FALSE(AgencyCSV::fromId(other)) << other;
  EXPECT_LT(AgencyCSV(AgencyCSV::adobe), AgencyCSV(AgencyCSV::dreamstime));
}

TEST(AgencyCSV, JsonFormIsTheTextValue) {
  for (AgencyCSV kind : AgencyCSV::all()) {
    const nlohmann::json j = kind;
    EXPECT_EQ(j, std::string(kind.id()));
    EXPECT_EQ(j.get<AgencyCSV>(), kind);
  }
  EXPECT_EQ(nlohmann::json::parse(R"(["dreamstime","adobe","dreamstime"])").get<std::vector<AgencyCSV>>(),
            (std::vector<AgencyCSV>{AgencyCSV::dreamstime, AgencyCSV::adobe, AgencyCSV::dreamstime}));
  // A string that names no kind raises the same type_error as a value of the wrong JSON type.
  for (const char* other : {R"("Adobe")", R"("adobe ")", R"("")", "3", "null", R"(["adobe"])"}) {
    EXPECT_THROW(nlohmann::json::parse(other).get<AgencyCSV>(), nlohmann::json::type_error) << other;
  }
}

TEST(AgencyCategories, TablesAreCompleteAndDistinct) {
  const auto& names = shutterstockCategories();
  EXPECT_EQ(names.size(), 26u);
  // The set drops repeats, so an equal size means no name occurs twice.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 26u);
  EXPECT_EQ(names.front(), "Abstract");
  EXPECT_EQ(names.back(), "Vintage");

  const auto& dreamstime = dreamstimeCategories();
  EXPECT_EQ(dreamstime.size(), 84u);
  std::set<std::int64_t> ids;
  for (const auto& category : dreamstime) ids.insert(category.id);
  EXPECT_EQ(ids.size(), 84u);
  // The first id is 211 and the last 66, so the table is not in ascending id order.
  EXPECT_EQ(dreamstime.front(), (DreamstimeCategory{211, "Abstract: Aerial"}));
  EXPECT_EQ(dreamstime.back(), (DreamstimeCategory{66, "Travel: Tropical"}));
}

}  // namespace
}  // namespace tavimond
