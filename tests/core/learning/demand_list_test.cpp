/*
 * Checks the list of buyer searches from import to use. Text from a file is decoded, cut into
 * lines and cells, and reduced to terms with a search count; those terms then give weights for
 * single words and suggestions that match a picture's keywords. The list is also written as JSON
 * and read back, where equal lists must give equal bytes. Counts have to stay finite throughout,
 * since JSON can't hold anything else.
 */
#include "core/learning/demand_list.hpp"

#include "core/learning/learning_file_error.hpp"
#include "learning_fixtures.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavimond {
namespace {

using List = std::vector<std::string>;
using testing::withTerms;

using Terms = TextMap<double>;

// In each line the first cell that isn't a number and isn't empty is the term, and the first
// number after it the count, or 1 if there is none. Terms that are too short or have no letter are
// skipped, and a header line is skipped whole. A tab in the line makes tabs the separator, so
// 1,250 stays one cell there; in a comma line it needs quotes, or the count is read as 1.
TEST(DemandList, ParsesBuyerSearchLines) {
  struct Case {
    const char* name;
    std::string text;
    // Terms equal after lower-casing are summed, and a negative count adds nothing: -5, 10 and 5
    // give 15.
    Terms expected;
  } cases[] = {
      {"header and quoted thousands", "Keyword,Searches\nsunset beach,\"1,250\"\n", {{"sunset beach", 1250}}},
      {"no header: first text cell", "Rank,Keyword,Searches", {{"rank", 1}}},
      {"leading number passed over", "1,sunset beach,1,250", {{"sunset beach", 1}}},
      {"tab-separated, empty cell", "sunset beach\t\t12", {{"sunset beach", 12}}},
      {"tab line keeps its commas", "sunset, beach\t1,250", {{"sunset, beach", 1250}}},
      {"short term, no letter", "ab,100\n2024\nsunset 2024", {{"sunset 2024", 1}}},
      {"negative count and sums", "sunset,-5\nSunset,10\nsunset,5", {{"sunset", 15}}},
      {"quoted comma in the term", "\"sunset, beach\",12", {{"sunset, beach", 12}}},
      {"line breaks and blank lines",
       "sea view,2\r\n\r\nlake,3\rriver,4\vpond,5\fhill,6\u0085dune,7\u2028bay,8\u2029cove,9",
       {{"sea view", 2},
        {"lake", 3},
        {"river", 4},
        {"pond", 5},
        {"hill", 6},
        {"dune", 7},
        {"bay", 8},
        {"cove", 9}}},
      {"header names", "term\nsearch term,5\nSearch Terms\nkeywords\tcount\nQUERY,3", {}},
      {"header skips the whole line", "keyword,sunset,5", {}},
      {"trimmed quotes and apostrophes", "  'sunset'  ,  \"7\" ", {{"sunset", 7}}},
      {"decimal and exponent counts",
       "sunset,2.5\nbeach,1e2\nlake,0x10\nriver,+3",
       {{"sunset", 2.5}, {"beach", 100}, {"lake", 16}, {"river", 3}}},
      {"numbers strtod reads are no terms", "inf,sunset\nnan,beach,4", {{"sunset", 1}, {"beach", 4}}},
      {"overflow and underflow are no numbers",
       "1e999,sunset\nbeach,1e-999\nlake,1e-310",
       {{"1e999", 1}, {"beach", 1}, {"lake", 1e-310}}},
      {"the first number after the term counts", "sunset,abc,,7,9", {{"sunset", 7}}},
      {"canonically equivalent terms sum", "caf\u00e9 bar,2\ncafe\u0301 bar,3", {{"caf\u00e9 bar", 5}}},
      {"empty text", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DemandList::parse(c.text, "list.csv").terms, c.expected) << c.name;
  }
}

// A count that isn't finite is passed over, not taken as zero: nan,4 gives 4, and with no number
// after it the count falls back to 1.
TEST(DemandList, CountsThatAreNotFiniteAreRefused) {
  // Neither could be stored in the list file nor ranked by.
  EXPECT_EQ(DemandList::parse("sunset,inf\nbeach,nan,4\nlake,-infinity", "s").terms,
            (Terms{{"sunset", 1}, {"beach", 4}, {"lake", 1}}));
  // Sums stop at the largest finite value.
  const DemandList huge = DemandList::parse("sunset,1e308\nsunset,1e308\nsunset beach,1e308", "s");
  // Two times 1e308 would be infinite, as the largest double is about 1.8e308, so the sum is held
  // there. The word weights add another 1e308 to it and need the same limit.
  EXPECT_EQ(huge.terms.at("sunset"), std::numeric_limits<double>::max());
  EXPECT_EQ(huge.wordWeights().at("sunset"), std::numeric_limits<double>::max());
  EXPECT_NO_THROW(huge.encoded());
}

TEST(DemandList, ParseKeepsSourceAndTime) {
  // The import time is taken inside parse, so it must lie between two readings of the clock around
  // the call.
  const ReferenceTime before = ReferenceTime::now();
  const DemandList list = DemandList::parse("", "searches.csv");
  EXPECT_TRUE(list.isEmpty());
  EXPECT_EQ(list.source, "searches.csv");
  EXPECT_LE(before, list.imported);
  EXPECT_LE(list.imported, ReferenceTime::now());
  EXPECT_GT(list.imported.seconds, 8e8);  // after 2026 in seconds since 2001
}

// A quote switches quoting on or off wherever it stands, and a doubled one inside quotes gives one
// quote character. An unclosed quote takes the rest of the line into its cell, and an empty line
// is one empty cell, not none.
TEST(DemandList, CsvCells) {
  struct Case {
    std::string line;
    List expected;
  } cases[] = {
      {"a,b", {"a", "b"}},
      {"a,", {"a", ""}},
      {"", {""}},
      {R"("say ""hi""",x)", {"say \"hi\"", "x"}},
      {R"(ab"c,d"e,f)", {"abc,de", "f"}},  // quotes open and close anywhere
      {R"("unclosed,x)", {"unclosed,x"}},
      {R"("")", {""}},
      {"caf\u00e9,\"th\u00e9, vert\"", {"caf\u00e9", "th\u00e9, vert"}},
      {"a,\u0301b", {"a,\u0301b"}},  // a comma with a combining mark is another character
  };
  for (const Case& c : cases) EXPECT_EQ(DemandList::csvCells(c.line), c.expected) << c.line;
}

TEST(DemandList, Words) {
  // Words shorter than three characters, here 4K and at, are left out, and the hyphen separates.
  // Order follows the text.
  EXPECT_EQ(DemandList::words("Sun-set 4K at the Eiffel Tower!"),
            (List{"sun", "set", "the", "eiffel", "tower"}));
  EXPECT_EQ(DemandList::words("\u00c9T\u00c9 \u0130stanbul 2024 \u00bd\u00bd\u00bd x"),
            (List{"\u00e9t\u00e9", "i\u0307stanbul", "2024", "\u00bd\u00bd\u00bd"}));
  EXPECT_EQ(DemandList::words("e\u0301e\u0301 ab"), List{});  // two characters, however many scalars
  EXPECT_EQ(DemandList::words(""), List{});
}

TEST(DemandList, WordWeights) {
  // Each term adds its count once to each different word in it: beach gets 10 + 5 + 2 = 17, though
  // the last term holds it twice.
  const DemandList list = withTerms({{"sunset beach", 10}, {"beach", 5}, {"beach beach day", 2}});
  EXPECT_EQ(list.wordWeights(), (Terms{{"beach", 17}, {"sunset", 10}, {"day", 2}}));
  EXPECT_TRUE(DemandList().wordWeights().empty());
}

TEST(DemandList, MatchingSearches) {
  // A search that is already a keyword isn't offered again, whatever its count. The third
  // qualifies because tower comes from the keywords and night from the text.
  const DemandList list = withTerms({{"eiffel tower", 10}, {"paris", 50}, {"tower at night", 5}});
  EXPECT_EQ(list.matchingSearches({"Eiffel Tower", "Paris"}, "Tower at night", 6), List{"tower at night"});

  // Boat trip has the highest count but is left out, as trip occurs in neither the keywords nor
  // the text; old is found in the text. The two with count 3 are ordered by name, and the limit
  // cuts after sorting.
  const DemandList ties =
      withTerms({{"red boat", 3}, {"blue boat", 3}, {"old red boat", 9}, {"boat trip", 20}});
  EXPECT_EQ(ties.matchingSearches({"boat", "red", "Blue"}, "An old harbour", 6),
            (List{"old red boat", "blue boat", "red boat"}));
  EXPECT_EQ(ties.matchingSearches({"boat", "red", "Blue"}, "An old harbour", 2),
            (List{"old red boat", "blue boat"}));
  EXPECT_EQ(ties.matchingSearches({"boat", "red", "Blue"}, "An old harbour", 0), List{});
}

// A byte order mark is removed. Bytes that aren't valid UTF-8 make the whole text be read as ISO
// Latin 1, where E9 is é.
TEST(DemandList, FileDecoding) {
  EXPECT_EQ(DemandList::decodeFile("caf\xc3\xa9"), "caf\u00e9");
  EXPECT_EQ(DemandList::decodeFile("\xef\xbb\xbfsunset"), "sunset");
  EXPECT_EQ(DemandList::decodeFile("caf\xe9,\xbd"), "caf\u00e9,\u00bd");  // not UTF-8: ISO Latin 1

  testing::TempDir dir;
  // Takes the whole import path at once: Latin 1 bytes, a header, CRLF line ends and a thousands
  // comma that needs no quotes between tabs. The source keeps the file name without its directory.
  testing::writeText(dir / "searches.tsv", "Keyword\tSearches\r\ncaf\xe9 cr\xe8me\t1,200\r\n");
  const DemandList list = DemandList::importFile(dir / "searches.tsv");
  EXPECT_EQ(list.source, "searches.tsv");
  EXPECT_EQ(list.terms, (Terms{{"caf\u00e9 cr\u00e8me", 1200}}));
  EXPECT_THROW(DemandList::importFile(dir / "missing.csv"), std::system_error);
}

TEST(DemandList, FileRoundTripsByteForByte) {
  DemandList list = withTerms({{"sunset beach", 1250}, {"caf\u00e9/bar", 0.1}, {"say \"hi\"", 2.5}});
  list.source = "Searches \"2024\"/all.csv";
  list.imported = {787064400.123456};
  // The literal is split around the é because a raw string doesn't process escapes. Keys come out
  // sorted, slashes unescaped and whole counts with .0.
  EXPECT_EQ(list.encoded(),
            R"({"imported":787064400.123456,"source":"Searches \"2024\"/all.csv","terms":{"caf)"
            "\u00e9"
            R"(/bar":0.1,"say \"hi\"":2.5,"sunset beach":1250.0}})");

  // A clock reading with a full fraction must survive as text without losing a digit, or the list
  // read back would differ.
  list.imported = ReferenceTime::now();
  const std::string bytes = list.encoded();
  const DemandList back = DemandList::decode(bytes);
  EXPECT_EQ(back, list);
  EXPECT_EQ(back.encoded(), bytes);

  const DemandList empty;
  // A list that wasn't imported has the start of 1970 as its time, which is 978307200 seconds
  // before 2001.
  EXPECT_EQ(empty.encoded(), R"({"imported":-978307200.0,"source":"","terms":{}})");
  EXPECT_EQ(DemandList::decode(empty.encoded()), empty);
}

TEST(DemandList, FileReading) {
  // Unknown keys are ignored, and whole numbers are accepted where the writer would add .0.
  const DemandList read = DemandList::decode(R"({"imported":5,"other":1,"source":"s","terms":{"sea":3}})");
  EXPECT_EQ(read.imported.seconds, 5);
  EXPECT_EQ(read.terms, (Terms{{"sea", 3}}));

  // Each of these has one thing wrong: a missing time, a wrong type, a count too large for a
  // double, or no JSON at all. They must all end in the same error type, so a caller needs to
  // handle only that one.
  const char* unreadable[] = {
      R"({"source":"s","terms":{}})",
      R"({"imported":"2024-01-01","source":"s","terms":{}})",
      R"({"imported":0,"source":3,"terms":{}})",
      R"({"imported":0,"source":"s","terms":{"sea":"3"}})",
      R"({"imported":0,"source":"s","terms":{"sea":1e999}})",
      R"({"imported":0,"source":"s","terms":null})",
      "not json",
  };
  for (const char* bytes : unreadable) {
    EXPECT_THROW(DemandList::decode(bytes), LearningFileError) << bytes;
  }
}

}  // namespace
}  // namespace tavimond
