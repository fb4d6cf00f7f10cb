/*
 * Checks how a table of unknown origin is matched to a report layout, and what is offered when
 * none fits. Header cells are first reduced to plain names, each layout scores those names, and
 * the best row among the first few becomes the header. A single best layout is taken, while a tie
 * or no match leaves the choice open. In that case the guessed header row and columns can start a
 * mapping the user completes, which is stored as JSON and read back. Header rows and columns are
 * counted from 0 throughout, unlike the row numbers of a table, which start at 1 here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/portfolio/reports/generic_mapping.hpp"
#include "core/portfolio/reports/portfolio_importer.hpp"

namespace tavimond {
namespace {

using Row = std::vector<std::string>;

RawTable tableOf(std::vector<Row> rows) {
  RawTable table;
  // Has to run before the rows are moved away, since the count comes from them.
  for (std::size_t i = 0; i < rows.size(); ++i) table.rowNumbers.push_back(static_cast<std::int64_t>(i + 1));
  table.rows = std::move(rows);
  return table;
}

// The result refers into the list that formats() hands out, so that list must outlive the call.
const ImportFormat& format(std::string_view id) {
  for (const ImportFormat& f : PortfolioImporter::formats()) {
    if (f.id == id) return f;
  }
  // A mistyped id stops the test here instead of letting it go on with some other layout.
  throw std::logic_error("no such format");
}

// Keeps the order of the formats, so comparing the result with a list of ids checks the order of
// tied candidates too.
std::vector<std::string> ids(const std::vector<ImportFormat>& formats) {
  std::vector<std::string> out;
  for (const ImportFormat& f : formats) out.push_back(f.id);
  return out;
}

TEST(ReportDetection, HeaderNamesAreNormalised) {
  // ASCII letters are lowered, and spaces and punctuation dropped, while other bytes stay as they
  // are. A composed and a decomposed e with an accent therefore remain two different names. A
  // currency in brackets becomes part of the name, so "TOTAL-EARNINGS (USD)" no longer equals
  // "Total Earnings".
  EXPECT_EQ(Headers({"Total Earnings", "total_earnings", "TOTAL-EARNINGS (USD)", "Net Amount (EUR)",
                     "Caf\xC3\xA9 N\xC2\xBA", "Cafe\xCC\x81"})
                .names(),
            (std::vector<std::string>{"totalearnings", "totalearnings", "totalearningsusd", "netamounteur",
                                      "caf\xC3\xA9n\xC2\xBA", "cafe\xCC\x81"}));
  const Headers headers({"Net", "Earnings", "Net"});
  EXPECT_EQ(headers.index({"earnings", "net"}), 1);  // the list order decides
  EXPECT_EQ(headers.index({"net"}), 0);              // the leftmost column of a name
  EXPECT_EQ(headers.index({"gross"}), std::nullopt);
}

TEST(ReportDetection, ScoresAndWinners) {
  struct Case {
    Row header;
    std::vector<std::string> candidates;
    int score;
  };
  // The scores fit ten points for each column a layout needs and one for each extra it knows: the
  // first header has three of both and gets 33. The header with both Content ID and Image ID
  // reaches 30 in two layouts, so both are candidates and neither is chosen.
  const std::vector<Case> cases = {
      {{"Date", "Total Downloads", "Total Earnings", "Subscriptions", "On Demand", "Enhanced"},
       {"shutterstock-earnings"},
       33},
      {{"Media ID", "Your Share"}, {"shutterstock-per-image"}, 20},
      {{"Image ID", "Date", "Royalty"}, {"dreamstime-sales"}, 30},
      {{"Asset ID", "Date", "Earnings"}, {"adobe-sales"}, 30},
      {{"Content ID", "Image ID", "Date", "Amount"}, {"adobe-sales", "dreamstime-sales"}, 30},
      {{"File name", "Image ref", "Status", "Tags", "Caption"}, {"alamy-portfolio"}, 32},
      // "status" keeps a portfolio list from being read as sales, even with the sales columns.
      {{"Image ref", "Date", "Amount", "Status", "File name"}, {"alamy-portfolio"}, 30},
      {{"Alamy ref", "Date of invoice", "Your share", "Licence type"}, {"alamy-sales"}, 31},
      {{"Name", "Price"}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header.front());
    const PortfolioImporter::Detection detection = PortfolioImporter::detect(tableOf({c.header, {"1"}}));
    EXPECT_EQ(ids(detection.candidates), c.candidates);
    // Only a single candidate sets the format; a tie leaves it as empty as no match does.
    EXPECT_EQ(detection.format.has_value(), c.candidates.size() == 1);
    EXPECT_EQ(detection.headerRow, 0);
    // Starting from 0 means that the last case, Name and Price, shows no layout scoring above
    // zero.
    int best = 0;
    for (const ImportFormat& f : PortfolioImporter::formats())
      best = std::max(best, f.score(Headers(c.header)));
    EXPECT_EQ(best, c.score);
  }
  EXPECT_EQ(format("shutterstock-per-image").score(Headers({"Media ID", "Your Share"})), 20);
  // Asset ID and Date are both here, yet the score is a flat 0, so a score is not simply the sum
  // of the columns that match.
  EXPECT_EQ(format("adobe-sales").score(Headers({"Media ID", "Asset ID", "Date", "Net"})), 0);
}

TEST(ReportDetection, HeaderRowAmongTheFirstSix) {
  const Row header = {"Asset ID", "Date", "Earnings"};
  const Row title = {"Sales report"};
  EXPECT_EQ(PortfolioImporter::detect(tableOf({title, {"From", "2024"}, header, {"1", "2", "3"}})).headerRow,
            2);
  // A later row with the same score does not replace the first; a better one does.
  const PortfolioImporter::Detection tie =
      PortfolioImporter::detect(tableOf({header, header, {"Asset ID", "Date", "Earnings", "Title"}}));
  EXPECT_EQ(tie.headerRow, 2);
  EXPECT_EQ(PortfolioImporter::detect(tableOf({title, header, header})).headerRow, 1);
  // Row 6 (the seventh line) is not looked at.
  const PortfolioImporter::Detection late =
      PortfolioImporter::detect(tableOf({title, title, title, title, title, title, header}));
  // The whole result equals a default one, so the title lines were not taken for a header of
  // unknown layout either.
  EXPECT_EQ(late, PortfolioImporter::Detection{});
  EXPECT_EQ(PortfolioImporter::detect(RawTable{}), PortfolioImporter::Detection{});
}

TEST(ReportDetection, AnUnknownHeaderBelowTitleLines) {
  const Row data = {"a.jpg", "2024-03-01", "1.00"};
  struct Case {
    const char* what;
    std::vector<Row> rows;
    std::int64_t headerRow;
  };
  // The guess goes by filled text cells, not by width: "Northlight" with two blank cells is passed
  // over. In the first case the row with two texts also loses to the one with three below it. When
  // nothing qualifies the answer is row 0, the same as for a header on top.
  const Case cases[] = {
      {"title lines above",
       {{"Northlight Images"}, {"Statement", "March 2024"}, {"Photo", "Sold", "Net"}, data},
       2},
      {"a header on top", {{"Photo", "Sold", "Net"}, data, data}, 0},
      {"one text cell is no header", {{"Northlight", "", ""}, {"Photo", "Sold", "Net"}, data}, 1},
      {"nothing like a header", {{"1", "2", "3"}, {"4", "5", "6"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto detection = PortfolioImporter::detect(tableOf(c.rows));
    // No format is set, yet the header row is still filled in, so that a mapping can start from
    // it.
    EXPECT_FALSE(detection.format);
    EXPECT_EQ(detection.headerRow, c.headerRow);
  }
}

TEST(ReportDetection, ColumnGuesses) {
  ColumnMap map = ColumnMap::guess(Headers({"File name", "Title", "Net"}));
  EXPECT_EQ(map.fileName, 0);
  EXPECT_EQ(map.title, 1);
  EXPECT_EQ(map.net, 2);
  EXPECT_EQ(map.maxIndex(), 2);
  EXPECT_EQ(ColumnMap::guess(Headers({"Name"})).title, 0);
  // Net wins over Earnings although it stands to the right: the kind of name decides before the
  // position does.
  EXPECT_EQ(ColumnMap::guess(Headers({"Earnings", "Net"})).net, 1);
  map = ColumnMap::guess(Headers({"Price", "Fee"}));
  EXPECT_EQ(map.gross, 0);
  // A price is what the buyer paid, so it fills gross only, and net stays empty for the user to
  // choose.
  EXPECT_EQ(map.net, std::nullopt);
  // The name becomes "netamounteur", which matches no known one, so nothing is guessed.
  EXPECT_EQ(ColumnMap::guess(Headers({"Net Amount (EUR)"})), ColumnMap{});
  // An empty map gives 0 as well, so this result alone does not show that column 0 was chosen.
  EXPECT_EQ(ColumnMap{}.maxIndex(), 0);

  const RawTable table = tableOf({{"Asset ID", "Date", "Earnings", "Status"}, {"1", "2", "3", "4"}});
  // The table has rows 0 and 1, so these lie just before and just past it. Suggesting does not
  // throw: it keeps the row as given and leaves the columns empty.
  for (const std::int64_t outside : {-1, 2}) {
    const GenericMapping mapping = GenericMapping::suggest(table, outside, "Northlight Images");
    EXPECT_EQ(mapping.columns, ColumnMap{});
    EXPECT_EQ(mapping.headerRow, outside);
    EXPECT_EQ(mapping.agency, "Northlight Images");
  }
  const GenericMapping mapping = GenericMapping::suggest(table, 0, "");
  EXPECT_EQ(mapping.columns.assetID, 0);
  EXPECT_EQ(mapping.columns.status, 3);
  EXPECT_EQ(mapping.defaultCurrency, "USD");
  // Left empty, not false, because false would mean the user chose month first.
  EXPECT_EQ(mapping.dayFirst, std::nullopt);
}

TEST(ReportDetection, MappingJson) {
  GenericMapping mapping;
  mapping.agency = "Northlight Images";
  mapping.headerRow = 2;
  mapping.columns.net = 4;
  mapping.columns.date = 0;
  mapping.defaultCurrency = "EUR";
  // Unset columns and an unset day order are left out of the JSON, not written as null.
  EXPECT_EQ(
      mapping.toJson(),
      json::parse(
          R"({"agency":"Northlight Images","headerRow":2,"columns":{"date":0,"net":4},"defaultCurrency":"EUR"})"));
  EXPECT_EQ(GenericMapping::fromJson(mapping.toJson()), mapping);
  mapping.dayFirst = false;
  // False is a choice and has to be written; a test for truth in place of one for presence would
  // lose it.
  EXPECT_EQ(mapping.toJson()["dayFirst"], false);
  EXPECT_EQ(GenericMapping::fromJson(mapping.toJson()), mapping);
  // The day order may be missing, as the first round trip shows, so it is the missing default
  // currency that throws here.
  EXPECT_THROW(GenericMapping::fromJson(json::parse(R"({"agency":"A","headerRow":0,"columns":{}})")),
               json::Value::exception);
  // A column number given as text is refused, not converted.
  EXPECT_THROW(ColumnMap::fromJson(json::parse(R"({"net":"4"})")), json::Value::exception);
}

}  // namespace
}  // namespace tavimond
