// What the portfolio window's import panel, import result and Summary tab show, built without a
// display from parsed reports, import summaries and analyses.
#include <gtest/gtest.h>

#include "app/portfolio/import_texts.hpp"
#include "app/portfolio/summary_rows.hpp"

namespace tavimond::app {
namespace {

SaleRow sale(std::string agency, std::string date, std::int64_t net, std::string currency,
             std::int64_t quantity = 1) {
  SaleRow row;
  row.agency = std::move(agency);
  row.fileName = "a.jpg";
  row.date = std::move(date);
  row.netMicros = net;
  row.currency = std::move(currency);
  row.quantity = quantity;
  return row;
}

TEST(SummaryRows, TotalsEveryCurrencyAndChartsOnlyTheActiveOne) {
  PortfolioSnapshot snapshot;
  snapshot.sales = {sale("Lens", "2024-03-02", 2'000'000, "USD", 3),
                    sale("lens", "2024-03-09", 500'000, "USD"), sale("Frame", "2024-03-04", 1'000'000, "USD"),
                    sale("Lens", "", -4'999, "USD"), sale("Frame", "2024-02-01", 9'000'000, "EUR")};
  const Insights insights(snapshot, {});
  const auto rows = buildSummaryRows(insights, std::string("USD"));
  ASSERT_FALSE(rows.empty);
  // The larger currency first; one agency in two letter cases is one row.
  EXPECT_EQ(rows.agencies, (std::vector<SummaryRows::AgencyRow>{{"Frame", "EUR", "9.00 EUR", 1, 1},
                                                                {"Lens", "USD", "2.50 USD", 5, 3},
                                                                {"Frame", "USD", "1.00 USD", 1, 1}}));
  // Undated first, then the months; two agencies in one month are two segments of one column.
  EXPECT_EQ(rows.bars,
            (std::vector<SummaryRows::Bar>{
                {"Undated", "Lens", -0.004999}, {"2024-03", "Frame", 1.0}, {"2024-03", "Lens", 2.5}}));
  EXPECT_EQ(activeCurrency(insights, std::string("GBP")), "EUR");  // gone: the primary one
  EXPECT_EQ(activeCurrency(insights, std::string("USD")), "USD");

  EXPECT_TRUE(buildSummaryRows(insights, std::nullopt).bars.empty());
  EXPECT_TRUE(buildSummaryRows(Insights(), std::string("USD")).empty);
  EXPECT_EQ(activeCurrency(Insights(), std::string("USD")), std::nullopt);
}

TEST(SummaryRows, TheTableGrowsToSixRowsThenScrolls) {
  for (const auto& [rows, height] : std::vector<std::pair<std::size_t, int>>{
           {1, 64}, {3, 120}, {5, 176}, {6, 180}, {7, 180}, {100000, 180}})
    EXPECT_EQ(SummaryRows::tableHeight(rows), height) << rows;
}

TEST(ImportTexts, PreviewCountsEverythingAndListsTheFirst200SkippedRows) {
  ParsedFile parsed;
  for (int i = 0; i < 201; ++i) parsed.issues.push_back({i + 2, "No amount."});
  ParsedSale a;
  a.netMicros = 1'500'000;
  a.currency = "USD";
  ParsedSale b = a;
  b.currency = "EUR";
  parsed.sales = {a, a, b};
  parsed.warnings = {"Some rows use another currency."};
  const auto texts = previewTexts(parsed);
  EXPECT_EQ(texts.counts, "3 sales rows, 0 submissions, 201 rows skipped");
  EXPECT_EQ(texts.fileTotal,
            "File total: 1.50 EUR, 3.00 USD. Compare it with the agency's own total for the same dates.");
  ASSERT_EQ(texts.skipped.size(), 200u);
  EXPECT_EQ(texts.skipped.front(), "Line 2: No amount.");
  EXPECT_EQ(texts.warnings, parsed.warnings);
  EXPECT_FALSE(previewTexts(ParsedFile{}).fileTotal);
}

TEST(ImportTexts, ResultNamesUnmatchedRowsAndTheFileTotal) {
  ImportSummary summary;
  summary.fileName = "sales.csv";
  summary.formatTitle = "Lens sales";
  summary.matched = 2;
  summary.matchedByName = 2;
  for (int i = 0; i < 250; ++i) summary.unmatched.push_back({i + 2, "", "", "", "2024-03-01", -5'000, "USD"});
  summary.unmatched[1].title = "Fox";
  summary.fileNetMicros = {{"USD", 1'000'000}, {"EUR", 2'000'000}};
  auto texts = resultTexts(summary);
  EXPECT_EQ(texts.heading, "Imported sales.csv: Lens sales");
  EXPECT_EQ(texts.matched,
            "2 sales rows matched a photo (0 by the agency's ID, 2 by file name, 0 by title).");
  EXPECT_FALSE(texts.aggregate);
  EXPECT_EQ(texts.fileTotal, "The file adds up to 2.00 EUR, 1.00 USD.");
  EXPECT_EQ(texts.unmatchedTitle, "250 rows match no photo (they still count in totals)");
  ASSERT_EQ(texts.unmatched.size(), 200u);
  EXPECT_EQ(texts.unmatched[0], "Line 2: (no name)  2024-03-01  -0.01 USD");
  EXPECT_EQ(texts.unmatched[1], "Line 3: Fox  2024-03-01  -0.01 USD");

  summary.firstDate = "2024-03-01";
  summary.lastDate = "2024-03-31";
  summary.aggregateRows = 4;
  texts = resultTexts(summary);
  EXPECT_EQ(texts.fileTotal, "The file adds up to 2.00 EUR, 1.00 USD from 2024-03-01 to 2024-03-31.");
  EXPECT_EQ(texts.aggregate, "4 rows are daily totals with no photo; they count in the totals only.");
}

TEST(ImportTexts, ColumnChoicesAndTheUnknownLayoutText) {
  RawTable table;
  table.rows = {{"File", "Net", "", "Date"}, {"a.jpg", "1", "x", "2024-01-01"}};
  EXPECT_EQ(headerChoices(table, 0), (std::vector<std::string>{"File", "Net", "Column 3", "Date"}));
  EXPECT_TRUE(headerChoices(table, 5).empty());
  EXPECT_TRUE(headerChoices(table, -1).empty());
  EXPECT_EQ(unknownLayoutText({"Lens"}),
            "Tavimond does not know this file's columns. Name the agency and choose the columns.");
  EXPECT_EQ(unknownLayoutText({"Lens", "Frame"}),
            "This file fits more than one agency (Lens, Frame). Choose its columns below.");
}

}  // namespace
}  // namespace tavimond::app
