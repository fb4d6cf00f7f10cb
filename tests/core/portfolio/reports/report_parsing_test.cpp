#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/portfolio/portfolio_error.hpp"
#include "core/portfolio/reports/delimited_reader.hpp"
#include "core/portfolio/reports/portfolio_importer.hpp"

namespace tavimond {
namespace {

const ImportFormat& format(std::string_view id) {
  for (const ImportFormat& f : PortfolioImporter::formats()) {
    if (f.id == id) return f;
  }
  throw std::logic_error("no such format");
}

ParsedFile parseAs(std::string_view id, std::string_view text, const ImportOptions& options = {}) {
  return PortfolioImporter::parse(DelimitedReader::read(text), format(id), 0, options);
}

std::vector<std::string> messages(const ParsedFile& file) {
  std::vector<std::string> out;
  for (const RowIssue& issue : file.issues)
    out.push_back(std::to_string(issue.rowNumber) + ": " + issue.message);
  return out;
}

std::string badMapping(const RawTable& table, const GenericMapping& mapping) {
  try {
    PortfolioImporter::parse(table, mapping);
  } catch (const PortfolioError& error) {
    EXPECT_EQ(error.kind(), PortfolioError::Kind::badMapping);
    return error.what();
  }
  return "accepted";
}

TEST(ReportParsing, RowHashesKeyDatedSalesByTheirValuesAndCountRepeats) {
  const std::string text =
      "Asset ID,Date,Earnings\n7,2024-03-01,26.40\n7,2024-03-01,26.40\n8,2024-03-01,26.40\n";
  const ParsedFile first = parseAs("adobe-sales", text);
  ASSERT_EQ(first.sales.size(), 3u);
  EXPECT_EQ(first, parseAs("adobe-sales", text));
  EXPECT_NE(first.sales[0].rowHash, first.sales[1].rowHash);
  EXPECT_NE(first.sales[0].rowHash, first.sales[2].rowHash);
  // The hash of the content, then of that hash with its occurrence: the cells name the row...
  PortfolioImporter::RowHasher cells;
  EXPECT_EQ(cells.hash("Adobe Stock", {"7", "2024-03-01", "26.40"}), first.sales[0].cellHash);
  EXPECT_EQ(cells.hash("ADOBE stock", {"7", "2024-03-01", "26.40"}), first.sales[1].cellHash);
  // ...and what was read from them keys the sale, so that a copy a spreadsheet saved again, with other
  // date and number forms, keys the same sales.
  PortfolioImporter::RowHasher values;
  EXPECT_EQ(values.hash(first.sales[0]), first.sales[0].rowHash);
  const ParsedFile resaved =
      parseAs("adobe-sales", "Asset ID,Date,Earnings\n7,3/1/2024,26.4\n7,3/1/2024,26.4\n8,3/1/2024,26.4\n");
  ASSERT_EQ(resaved.sales.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(resaved.sales[i].rowHash, first.sales[i].rowHash) << i;
    EXPECT_NE(resaved.sales[i].cellHash, first.sales[i].cellHash) << i;
  }
  EXPECT_NE(PortfolioImporter::reading(resaved), PortfolioImporter::reading(first));
  // An undated row is keyed by its cells: columns that are not read may tell its period.
  const ParsedFile undated = parseAs("shutterstock-per-image", "Media ID,Your Share,Period\n7,1.00,May\n");
  ASSERT_EQ(undated.sales.size(), 1u);
  EXPECT_EQ(undated.sales[0].rowHash, undated.sales[0].cellHash);
  EXPECT_EQ(first.sales[0].rowHash.size(), 64u);
}

// Two exports of the same sale, as an agency or a spreadsheet may write them: whether the rules before
// this version and now key them as one sale. A photo with an asset id is that id, whatever the agency
// later did to its title; texts compare without the line breaks' form, surrounding space and Unicode
// composition a program chose.
TEST(ReportParsing, SalesKeysBeforeAndNow) {
  struct Case {
    const char* first;
    const char* second;
    bool sameBefore;  // the earlier rules' outcome, kept for comparison
    bool sameNow;
  };
  const Case cases[] = {
      {"7,\"Fox\r\nat dawn\",2024-03-01,0.38", "7,\"Fox\nat dawn\",2024-03-01,0.38", false, true},
      {",\"Fox\r\nat dawn\",2024-03-01,0.38", ",\"Fox\nat dawn\",2024-03-01,0.38", false, true},
      {",\"Fox\rat dawn\",2024-03-01,0.38", ",\"Fox\nat dawn\",2024-03-01,0.38", false, true},
      {",\"Fox at dawn \u2003\",2024-03-01,0.38", ",Fox at dawn,2024-03-01,0.38", true, true},
      {",Cafe\u0301,2024-03-01,0.38", ",Caf\u00e9,2024-03-01,0.38", false, true},
      {"7,Red fox,2024-03-01,28.16", "7,Red fox in fresh snow,2024-03-01,28.16", false, true},
      {",Red fox,2024-03-01,28.16", ",Red fox in fresh snow,2024-03-01,28.16", false, false},
      {"7,Red fox,2024-03-01,28.16", "8,Red fox,2024-03-01,28.16", false, false},
      {"7,Red fox,2024-03-01,28.16", "7,Red fox,2024-03-02,28.16", false, false},
  };
  const auto keyOf = [](const std::string& row) {
    const ParsedFile file = parseAs("adobe-sales", "Asset ID,Title,Date,Earnings\n" + row + "\n");
    EXPECT_EQ(file.sales.size(), 1u) << row;
    return file.sales.empty() ? std::string() : file.sales[0].rowHash;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " | " + c.second);
    EXPECT_EQ(keyOf(c.first) == keyOf(c.second), c.sameNow);
  }
  // The title stays as the agency wrote it: only the key leaves its form aside.
  EXPECT_EQ(parseAs("adobe-sales", "Asset ID,Title,Date,Earnings\n7,\"Fox\r\nat dawn\",2024-03-01,0.38\n")
                .sales[0]
                .title,
            "Fox\r\nat dawn");
  // Two equal sales of one file stay two.
  const ParsedFile twice = parseAs(
      "adobe-sales", "Asset ID,Title,Date,Earnings\n7,Red fox,2024-03-01,1.00\n7,Fox,2024-03-01,1.00\n");
  ASSERT_EQ(twice.sales.size(), 2u);
  EXPECT_NE(twice.sales[0].rowHash, twice.sales[1].rowHash);
}

TEST(ReportParsing, DailyTotals) {
  const ParsedFile file = parseAs("shutterstock-earnings",
                                  "Date,Total Downloads,Total Earnings\n"
                                  "2024-06-01,12,\n"
                                  "2024-06-02,,\n"
                                  "2024-06-03,1,-1.50\n"
                                  "June 4,3,1.00\n"
                                  "2024-06-05,3,lots\n"
                                  "2024-06-06,\"1,204\",\"3,010.25\"\n"
                                  "Total,16,2.00\n"
                                  "Monthly total June,16,2.00\n");
  ASSERT_EQ(file.sales.size(), 3u);
  EXPECT_EQ(file.sales[0].netMicros, 0);
  EXPECT_EQ(file.sales[0].quantity, 12);
  EXPECT_EQ(file.sales[0].currency, "USD");
  EXPECT_EQ(file.sales[0].license, "All licenses");
  EXPECT_EQ(file.sales[0].naturalKey, "day|shutterstock|2024-06-01|USD");
  EXPECT_EQ(file.sales[0].grossMicros, std::nullopt);
  EXPECT_EQ(file.sales[1].netMicros, -1'500'000);
  EXPECT_EQ(file.sales[1].quantity, -1);
  EXPECT_EQ(file.sales[2].netMicros, 3'010'250'000);
  EXPECT_EQ(file.sales[2].quantity, 1204);
  EXPECT_EQ(messages(file),
            (std::vector<std::string>{"5: \"June 4\" is not a date.", "6: \"lots\" is not an amount."}));
  EXPECT_EQ(file.warnings,
            (std::vector<std::string>{"This file has daily totals, not per-photo rows, so these "
                                      "sales count in the totals but not in per-photo or keyword "
                                      "results."}));
  EXPECT_EQ(file.rowsRead, 8);
}

TEST(ReportParsing, TabularSaleRows) {
  const ParsedFile file = parseAs("adobe-sales",
                                  "Asset ID,Date,Earnings,Quantity,Currency,Title,Gross\n"
                                  "1,2024-01-02,0.50,,,Fox,\n"
                                  "2,2024-01-02,-2.00,1,,Owl,4.00\n"
                                  "3,2024-01-02,1.00,2,xau,Elk,n/a\n"
                                  "4,2024-01-02,1.00,1,n/a,Hare,\n"
                                  "5,2024-01-02,EUR 1.00,1,n/a,Hare,\n"
                                  "6,2024-01-02,1.00,1,Euros,Hare,\n"
                                  "7,2024-01-02,1.00,99999999999999999999,,Hare,\n"
                                  "8,2024-01-02\n"
                                  "9,2024-01-02,,1,USD,Bat,1\n"
                                  "10,,1.00\n"
                                  "11,someday,1.00\n"
                                  "12,2024-01-02,1.0.0\n"
                                  "Grand total,,9.00\n",
                                  ImportOptions{"eur", std::nullopt});
  ASSERT_EQ(file.sales.size(), 7u);
  EXPECT_EQ(file.sales[0].quantity, 1);
  EXPECT_EQ(file.sales[0].title, "Fox");
  EXPECT_EQ(file.sales[0].currency, "EUR");  // the default, upper-cased
  EXPECT_EQ(file.sales[1].quantity, -1);
  EXPECT_EQ(file.sales[1].grossMicros, 4'000'000);
  EXPECT_EQ(file.sales[2].currency, "XAU");
  EXPECT_EQ(file.sales[2].grossMicros, std::nullopt);
  EXPECT_EQ(file.sales[3].currency, "EUR");  // "n/a" is no currency code
  EXPECT_EQ(file.sales[4].currency, "EUR");  // found in the amount
  EXPECT_EQ(file.sales[5].currency, "EUR");
  EXPECT_EQ(file.sales[6].quantity, 1);  // too long for 64 bits
  EXPECT_EQ(file.sales[0].naturalKey, std::nullopt);
  EXPECT_EQ(messages(file), (std::vector<std::string>{
                                "9: The row has 2 of the expected columns; the file may be cut off.",
                                "10: No earnings amount.",
                                "11: No date.",
                                "12: \"someday\" is not a date Tavimond can read.",
                                "13: \"1.0.0\" is not an amount.",
                            }));
}

TEST(ReportParsing, SnapshotsOfUndatedPerImageRows) {
  const ParsedFile file = parseAs("shutterstock-per-image",
                                  "Media ID,Description,License,Your Share\n"
                                  "111,Fox,Standard,0.25\n"
                                  "111,Fox,Standard,0.25\n"
                                  "111,Fox,Enhanced,2.00\n");
  ASSERT_EQ(file.sales.size(), 3u);
  EXPECT_EQ(file.sales[0].naturalKey, "snap|shutterstock|111||Standard|1");
  EXPECT_EQ(file.sales[1].naturalKey, "snap|shutterstock|111||Standard|2");
  EXPECT_EQ(file.sales[2].naturalKey, "snap|shutterstock|111||Enhanced|1");
  EXPECT_EQ(file.sales[0].assetID, "111");
  EXPECT_EQ(file.sales[0].title, "Fox");
  EXPECT_EQ(file.sales[0].date, "");

  const ParsedFile dreamstime = parseAs("dreamstime-sales", "Image ID,Date,Royalty\n5,,1.00\n");
  EXPECT_EQ(messages(dreamstime), (std::vector<std::string>{"2: No date."}));
}

TEST(ReportParsing, AmbiguousDatesByAgency) {
  const ParsedFile alamy =
      parseAs("alamy-sales", "Alamy ref,Date of invoice,Your share\nA1,03/04/2024,1.00\n");
  ASSERT_EQ(alamy.sales.size(), 1u);
  EXPECT_EQ(alamy.sales[0].date, "2024-04-03");
  const ParsedFile adobe = parseAs("adobe-sales", "Asset ID,Date,Earnings\n1,03/04/2024,1.00\n");
  ASSERT_EQ(adobe.sales.size(), 1u);
  EXPECT_EQ(adobe.sales[0].date, "2024-03-04");
  // The column's other dates settle it, and the user's choice settles it over them.
  const std::string hinted = "Asset ID,Date,Earnings\n1,03/04/2024,1.00\n2,25/04/2024,1.00\n";
  EXPECT_EQ(parseAs("adobe-sales", hinted).sales[0].date, "2024-04-03");
  EXPECT_EQ(parseAs("adobe-sales", hinted, ImportOptions{"USD", false}).sales[0].date, "2024-03-04");
  EXPECT_EQ(parseAs("adobe-sales", hinted).ambiguousDayFirst, true);

  // A short report of early February: which way its slashed dates were read is told, and can be turned.
  const std::string february = "Asset ID,Date,Earnings\n1,01/02/2024,1.00\n2,05/02/2024,1.00\n";
  const ParsedFile asRead = parseAs("adobe-sales", february);
  EXPECT_EQ(asRead.ambiguousDayFirst, false);
  EXPECT_EQ(asRead.sales[1].date, "2024-05-02");
  const ParsedFile turned = parseAs("adobe-sales", february, ImportOptions{"USD", true});
  EXPECT_EQ(turned.ambiguousDayFirst, true);
  EXPECT_EQ(turned.sales[1].date, "2024-02-05");
  // Dotted and ISO dates read one way only: nothing to tell.
  const ParsedFile dotted = parseAs("adobe-sales", "Asset ID,Date,Earnings\n1,01.02.2024,1.00\n");
  EXPECT_EQ(dotted.ambiguousDayFirst, std::nullopt);
  EXPECT_EQ(dotted.sales[0].date, "2024-02-01");
}

TEST(ReportParsing, EveryLayoutWithAmbiguousDatesReadsThemOneWayAndSaysWhich) {
  // The daily layout: a 13/03 proves day first, and the user's choice settles it over the file.
  const std::string daily = "Date,Total Downloads,Total Earnings\n01/03/2024,1,1.00\n13/03/2024,1,2.00\n";
  ParsedFile file = parseAs("shutterstock-earnings", daily);
  ASSERT_EQ(file.sales.size(), 2u);
  EXPECT_EQ(file.sales[0].date, "2024-03-01");
  EXPECT_EQ(file.sales[1].date, "2024-03-13");
  EXPECT_EQ(file.ambiguousDayFirst, true);
  file = parseAs("shutterstock-earnings", daily, ImportOptions{"USD", false});
  EXPECT_EQ(file.sales[0].date, "2024-01-03");
  EXPECT_EQ(file.sales[1].date, "2024-03-13");  // 13 can only be the day
  // Dashed dates read both ways as well.
  const std::string dashed = "Asset ID,Date,Earnings\n1,01-03-2024,1.00\n";
  file = parseAs("adobe-sales", dashed);
  EXPECT_EQ(file.ambiguousDayFirst, false);
  EXPECT_EQ(file.sales[0].date, "2024-01-03");
  EXPECT_EQ(parseAs("adobe-sales", dashed, ImportOptions{"USD", true}).sales[0].date, "2024-03-01");
  EXPECT_EQ(parseAs("adobe-sales", "Asset ID,Date,Earnings\n1,2024-01-03,1.00\n").ambiguousDayFirst,
            std::nullopt);
}

// Totals rows are left out by every sales parser, the label in any case, with trailing punctuation, in
// another language or in another column; a row that names a photo is a sale whatever its words.
TEST(ReportParsing, TotalsRowsAreLeftOut) {
  const auto netOf = [](const ParsedFile& file) {
    std::vector<std::int64_t> out;
    for (const ParsedSale& sale : file.sales) out.push_back(sale.netMicros / 1'000'000);
    return out;
  };
  const ParsedFile adobe = parseAs("adobe-sales",
                                   "Title,Asset ID,Date,Earnings\n"
                                   "Total eclipse,5,2024-01-02,1.00\n"
                                   "Total:,,,9.00\n"
                                   "TOTAL (USD),,,9.00\n"
                                   ",Total earnings,,9.00\n"
                                   "Summe,,2024-01-31,9.00\n"
                                   "Totalement,,2024-01-31,2.00\n");
  EXPECT_EQ(netOf(adobe), (std::vector<std::int64_t>{1, 2}));  // "Totalement" opens no total
  EXPECT_TRUE(adobe.issues.empty());

  const ParsedFile daily = parseAs("shutterstock-earnings",
                                   "Date,Total Downloads,Total Earnings\n2024-06-01,2,3.00\n"
                                   "Gesamt:,2,3.00\n,Totale,2,3.00\nTotals for June,2,3.00\n");
  EXPECT_EQ(netOf(daily), (std::vector<std::int64_t>{3}));
  EXPECT_TRUE(daily.issues.empty());

  // The user's own columns: a title alone may open with such a word, unless it is nothing but it.
  GenericMapping mapping;
  mapping.agency = "Northlight";
  mapping.columns.title = 0;
  mapping.columns.date = 1;
  mapping.columns.net = 2;
  const ParsedFile generic = PortfolioImporter::parse(
      DelimitedReader::read("Title,Date,Net\nTotal eclipse,2024-01-02,4.00\nGrand Total:,,4.00\n"
                            "Sum (EUR),,4.00\nSubtotal,2024-01-02,4.00\n"),
      mapping);
  EXPECT_EQ(netOf(generic), (std::vector<std::int64_t>{4}));
  EXPECT_TRUE(generic.issues.empty());
}

// Rows whose words look like a totals label, one at a time in a layout whose first column is the title:
// what the rules before this version made of them and what they make of them now. A row with an asset id
// names a photo whatever its title says; a row that names no photo and no day is a total of the others,
// whatever its label's language; a label of the word list is left out without a word.
TEST(ReportParsing, TotalsRowsBeforeAndNow) {
  struct Case {
    const char* row;
    const char* before;  // the earlier rules' outcome, kept for comparison
    const char* now;
  };
  const char* const sale = "sale";
  const char* const leftOut = "left out";
  const char* const totalsRow = "skipped: The row names no photo and no date; it was read as a totals row.";
  // Title, image id, date, amount: the Dreamstime layout with the title first, and the user's own
  // columns in the same order.
  const Case cases[] = {
      {"Grand total eclipse over Texas;300;12.03.2024;1,00", leftOut, sale},
      {"Monthly total rainfall chart;301;12.03.2024;2,00", leftOut, sale},
      {"Sum;302;12.03.2024;1,80", leftOut, sale},
      {"Total eclipse;303;12.03.2024;0,40", sale, sale},
      {"Totalement;304;12.03.2024;0,40", sale, sale},
      {"Total;;;5,20", leftOut, leftOut},
      {"Total:;;;5,20", leftOut, leftOut},
      {"Sum (EUR);;;5,20", leftOut, leftOut},
      {"Summe;;;5,20", leftOut, leftOut},
  };
  // Only the user's own columns read undated rows; a known layout asks every row for a date.
  const Case genericOnly[] = {
      {";;;5,00", sale, totalsRow},           {"Gesamtsumme;;;7,00", sale, leftOut},
      {"Insgesamt;;;7,00", sale, leftOut},    {"Totaal;;;7,00", sale, leftOut},
      {"Totalt;;;7,00", sale, leftOut},       {"Sous-total;;;7,00", sale, leftOut},
      {"Subtotals;;;7,00", sale, leftOut},    {"Sous-totaux (EUR);;;7,00", sale, leftOut},
      {";;12.03.2024;2,00", sale, sale},       // a day's total: counted, with no photo
      {"Harbour at dawn;;;1,00", sale, sale},  // an undated sale of a titled photo
  };
  const std::string header = "Image name;Image ID;Date;Royalty\n";
  const auto outcome = [&](const ParsedFile& file) -> std::string {
    if (file.sales.size() == 1) return sale;
    if (file.issues.size() == 1) return "skipped: " + file.issues[0].message;
    return file.sales.empty() && file.issues.empty() ? leftOut : "?";
  };
  GenericMapping mapping;
  mapping.agency = "Northlight";
  mapping.columns.title = 0;
  mapping.columns.assetID = 1;
  mapping.columns.date = 2;
  mapping.columns.net = 3;
  std::string dreamstimeFile = header;
  std::string genericFile = header;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(outcome(parseAs("dreamstime-sales", header + c.row)), c.now);
    EXPECT_EQ(outcome(PortfolioImporter::parse(DelimitedReader::read(header + c.row), mapping)), c.now);
    dreamstimeFile += std::string(c.row) + "\n";
    genericFile += std::string(c.row) + "\n";
  }
  for (const Case& c : genericOnly) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(outcome(PortfolioImporter::parse(DelimitedReader::read(header + c.row), mapping)), c.now);
    genericFile += std::string(c.row) + "\n";
  }
  // The files whole: the sales of the titles above, and the day's total and the undated sale.
  const auto total = [](const ParsedFile& file) {
    std::int64_t sum = 0;
    for (const ParsedSale& s : file.sales) sum += s.netMicros;
    return sum;
  };
  const ParsedFile dreamstime = parseAs("dreamstime-sales", dreamstimeFile);
  EXPECT_EQ(dreamstime.sales.size(), 5u);
  EXPECT_EQ(total(dreamstime), 5'600'000);
  EXPECT_TRUE(dreamstime.issues.empty());
  const ParsedFile generic = PortfolioImporter::parse(DelimitedReader::read(genericFile), mapping);
  EXPECT_EQ(generic.sales.size(), 7u);
  EXPECT_EQ(total(generic), 8'600'000);
  EXPECT_EQ(messages(generic),
            (std::vector<std::string>{"11: The row names no photo and no date; it was read "
                                      "as a totals row."}));
}

// A cell a sentence quotes is cut: a report with a cell of megabytes gives a short sentence.
TEST(ReportParsing, SentencesQuoteCellsShort) {
  const std::string huge(10'000'000, '7');
  const ParsedFile file = parseAs("adobe-sales", "Asset ID,Date,Earnings\n1,2024-01-02," + huge + "x\n");
  ASSERT_EQ(file.issues.size(), 1u);
  EXPECT_EQ(file.issues[0].message, "\"" + std::string(60, '7') + "\u2026\" is not an amount.");
}

TEST(ReportParsing, AStoppedParseEndsBetweenRows) {
  std::stop_source stop;
  stop.request_stop();
  const RawTable table = DelimitedReader::read("Asset ID,Date,Earnings\n1,2024-03-01,1.00\n");
  EXPECT_THROW(PortfolioImporter::parse(table, format("adobe-sales"), 0, {}, stop.get_token()), Cancelled);
  GenericMapping mapping = GenericMapping::suggest(table, 0, "Northlight");
  EXPECT_THROW(PortfolioImporter::parse(table, mapping, stop.get_token()), Cancelled);
  // Nothing stopped: the same parse goes through.
  EXPECT_EQ(PortfolioImporter::parse(table, mapping, std::stop_source().get_token()).sales.size(), 1u);
}

TEST(ReportParsing, PortfolioListReasons) {
  const ParsedFile file = parseAs("alamy-portfolio",
                                  "Filename,Image ref,Caption,Tags,Status,Additional info\n"
                                  "a.jpg,R1,Fox,\"fox, Red Fox;snow\",Failed QC,Soft focus\n"
                                  "b.jpg,R2,Owl,,On sale,Looks good\n"
                                  "c.jpg,R3,Elk,,,Waiting\n"
                                  ",,Nothing,,,\n");
  ASSERT_EQ(file.submissions.size(), 3u);
  EXPECT_EQ(file.submissions[0].status, SubmissionStatus::rejected);
  EXPECT_EQ(file.submissions[0].reason, "Soft focus");
  EXPECT_EQ(file.submissions[0].keywords, (std::vector<std::string>{"fox", "red fox", "snow"}));
  EXPECT_EQ(file.submissions[1].status, SubmissionStatus::accepted);
  EXPECT_EQ(file.submissions[1].reason, "");
  EXPECT_EQ(file.submissions[2].status, SubmissionStatus::submitted);
  EXPECT_EQ(messages(file),
            (std::vector<std::string>{"5: The row has neither a file name nor an image ref."}));
}

TEST(ReportParsing, UserMappings) {
  const RawTable table = DelimitedReader::read(
      "Report\nRef,Sold,Net,State,Why\nR1,2024-02-03,1.50,Declined,Blurry\nR2,2024-02-04,2.00,Live,\n,,,,\n");
  GenericMapping mapping;
  mapping.agency = "  Northlight Images ";
  mapping.headerRow = 1;
  mapping.defaultCurrency = "";

  const std::vector<std::pair<std::function<void(GenericMapping&)>, std::string>> refusals = {
      {[](GenericMapping& m) { m.agency = " \t"; }, "Give the agency a name."},
      {[](GenericMapping& m) { m.headerRow = 4; }, "The header row is outside the file."},
      {[](GenericMapping& m) { m.headerRow = -1; }, "The header row is outside the file."},
      {[](GenericMapping& m) { m.columns.net = 5; }, "A chosen column is not in the file."},
      {[](GenericMapping& m) { m.columns.title = -1; }, "A chosen column is not in the file."},
      {[](GenericMapping& m) { m.columns.date = 1; }, "Choose the earnings column or the status column."},
      {[](GenericMapping& m) { m.columns.net = 2; },
       "Choose a date, or a column that names the photo, so rows can be told apart."},
  };
  for (const auto& [change, sentence] : refusals) {
    GenericMapping bad = mapping;
    change(bad);
    EXPECT_EQ(badMapping(table, bad), sentence);
  }

  GenericMapping statusOnly = mapping;
  statusOnly.columns.assetID = 0;
  statusOnly.columns.status = 3;
  statusOnly.columns.reason = 4;
  ParsedFile file = PortfolioImporter::parse(table, statusOnly);
  EXPECT_EQ(file.formatID, "generic");
  EXPECT_EQ(file.formatTitle, "Northlight Images (columns chosen by you)");
  EXPECT_EQ(file.agency, "Northlight Images");
  EXPECT_TRUE(file.sales.empty());
  ASSERT_EQ(file.submissions.size(), 2u);
  EXPECT_EQ(file.submissions[0].status, SubmissionStatus::rejected);
  EXPECT_EQ(file.submissions[0].reason, "Blurry");
  EXPECT_EQ(file.rowsRead, 2);

  GenericMapping both = statusOnly;
  both.columns.net = 2;
  both.columns.date = 1;
  file = PortfolioImporter::parse(table, both);
  ASSERT_EQ(file.sales.size(), 2u);
  EXPECT_EQ(file.submissions.size(), 2u);
  EXPECT_EQ(file.sales[0].currency, "USD");
  EXPECT_EQ(file.sales[0].date, "2024-02-03");
  EXPECT_EQ(file.sales[0].agency, "Northlight Images");
  EXPECT_EQ(file.submissions[0].date, "2024-02-03");
  EXPECT_EQ(file.sales[0].naturalKey, std::nullopt);
}

TEST(ReportParsing, HeaderWithoutDataRows) {
  const RawTable table = DelimitedReader::read("Title\nAsset ID,Date,Earnings\n");
  const ParsedFile known = PortfolioImporter::parse(table, format("adobe-sales"), 1);
  EXPECT_EQ(known.rowsRead, 0);
  EXPECT_EQ(known.warnings, (std::vector<std::string>{"The file has a header but no data rows."}));
  GenericMapping mapping;
  mapping.agency = "Northlight Images";
  mapping.headerRow = 1;
  mapping.columns.net = 2;
  mapping.columns.assetID = 0;
  EXPECT_EQ(PortfolioImporter::parse(table, mapping).warnings, known.warnings);
  // A header row outside the table gives an empty result for a known format.
  const ParsedFile outside = PortfolioImporter::parse(table, format("adobe-sales"), 7);
  EXPECT_EQ(outside.rowsRead, 0);
  EXPECT_TRUE(outside.warnings.empty());
  EXPECT_EQ(outside.formatID, "adobe-sales");

  const ParsedFile noEarnings = PortfolioImporter::parse(
      DelimitedReader::read("Media ID,Date\n1,2024-01-01\n"), format("adobe-sales"), 0);
  EXPECT_EQ(noEarnings.warnings, (std::vector<std::string>{"No earnings column was found."}));
}

TEST(ReportParsing, AutomaticParsingNeedsOneLayout) {
  const RawTable tie = DelimitedReader::read("Content ID,Image ID,Date,Amount\n1,2,2024-01-01,1.00\n");
  try {
    PortfolioImporter::parseAuto(tie);
    ADD_FAILURE() << "a tie was parsed";
  } catch (const PortfolioError& error) {
    EXPECT_EQ(error.kind(), PortfolioError::Kind::unrecognized);
  }
  const ParsedFile file =
      PortfolioImporter::parseAuto(DelimitedReader::read("Image ID,Date,Royalty\n1,2024-01-01,1.00\n"));
  EXPECT_EQ(file.formatID, "dreamstime-sales");
  EXPECT_EQ(file.sales.size(), 1u);
}

}  // namespace
}  // namespace tavimond
