// What the portfolio window's import panel, import result and Summary tab show, built without a
// display from parsed reports, import summaries and analyses.
#include <gtest/gtest.h>

#include "app/portfolio/import_texts.hpp"
#include "app/portfolio/summary_rows.hpp"

namespace tavimond::app {
namespace {

// Builds one stored sale with the fields these tests vary. Money is in micros, so 2'000'000 is
// 2.00, and an empty date makes the sale undated. The file name is the same throughout because the
// summary groups by agency, not by photo.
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
  // The two spellings of Lens add up to 2,000,000 + 500,000 - 4,999 = 2,495,001 micros, which the
  // table rounds to 2.50 USD. Their quantities 3 + 1 + 1 give 5, from 3 sales. The undated refund
  // counts in the table as well as in its own bar.
  snapshot.sales = {sale("Lens", "2024-03-02", 2'000'000, "USD", 3),
                    sale("lens", "2024-03-09", 500'000, "USD"), sale("Frame", "2024-03-04", 1'000'000, "USD"),
                    sale("Lens", "", -4'999, "USD"), sale("Frame", "2024-02-01", 9'000'000, "EUR")};
  const Insights insights(snapshot, {});
  // The chosen currency limits only the bars: the euro sale of February keeps its table row but
  // adds no column to the dollar chart.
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

  // With no currency chosen there is nothing to chart, and an analysis without sales has no
  // primary currency to fall back on, so even a named one gives nullopt.
  EXPECT_TRUE(buildSummaryRows(insights, std::nullopt).bars.empty());
  EXPECT_TRUE(buildSummaryRows(Insights(), std::string("USD")).empty);
  EXPECT_EQ(activeCurrency(Insights(), std::string("USD")), std::nullopt);
}

TEST(SummaryRows, TheMonthChartShowsEveryMonthOfTheSpanWithRoundSteps) {
  PortfolioSnapshot snapshot;
  snapshot.sales = {sale("Lens", "2024-02-10", 6'900'000, "USD"),
                    sale("Lens", "2024-07-01", 27'700'000, "USD"),
                    sale("Frame", "2024-07-03", -380'000, "USD"), sale("Lens", "", 1'000'000, "USD")};
  // The dated dollar sales fall in February and July only. The months between are filled in, so
  // that distances along the axis stay true to time, and the undated column stands before the
  // span.
  const auto rows = buildSummaryRows(Insights(snapshot, {}), std::string("USD"));
  EXPECT_EQ(rows.months, (std::vector<std::string>{"Undated", "2024-02", "2024-03", "2024-04", "2024-05",
                                                   "2024-06", "2024-07"}));
  // Seven columns are few enough for each to keep its label.
  EXPECT_EQ(rows.monthLabels, rows.months);
  // July holds 27.70 and a refund of 0.38. The small negative amount still takes a whole step
  // below zero, which gives the five ticks -10, 0, 10, 20 and 30.
  EXPECT_EQ(rows.axis, (SummaryRows::Axis{-10, 30, 10, 5}));

  struct Case {
    double lowest, highest;
    SummaryRows::Axis axis;
  };
  // Both ends move outward to a multiple of the step, and the ticks count both ends: from -5 to 15
  // by 5 is 20 / 5 + 1 = 5. A range of nothing becomes 0 to 1, so the axis never has zero height.
  for (const Case& c : std::vector<Case>{{0, 27.7, {0, 30, 10, 4}},
                                         {-0.38, 13.36, {-5, 15, 5, 5}},
                                         {0, 174614.15, {0, 200000, 50000, 5}},
                                         {0, 0.42, {0, 0.5, 0.1, 6}},
                                         {0, 0, {0, 1, 1, 2}}}) {
    // The limits are compared as doubles with a small tolerance, since a step such as 0.1 has no
    // exact binary value. The highest amount is printed to tell which case failed.
    const auto axis = roundAxis(c.lowest, c.highest);
    EXPECT_DOUBLE_EQ(axis.low, c.axis.low) << c.highest;
    EXPECT_DOUBLE_EQ(axis.high, c.axis.high) << c.highest;
    EXPECT_DOUBLE_EQ(axis.step, c.axis.step) << c.highest;
    EXPECT_EQ(axis.ticks, c.axis.ticks) << c.highest;
  }
}

TEST(SummaryRows, MonthLabelsThinOutOverSeveralYears) {
  // Makes the month list the chart would have for whole years: "Undated", then twelve zero-padded
  // months a year, so two years give 25 entries.
  const auto span = [](int firstYear, int years) {
    std::vector<std::string> months{"Undated"};
    for (int year = firstYear; year < firstYear + years; ++year) {
      for (int month = 1; month <= 12; ++month) {
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d", year, month);
        months.push_back(text);
      }
    }
    return months;
  };
  // A thinned label is an empty string that keeps its column's place. Dropping the empty ones
  // leaves the labels a reader sees.
  const auto shown = [](const std::vector<std::string>& labels) {
    std::vector<std::string> out;
    for (const auto& label : labels)
      if (!label.empty()) out.push_back(label);
    return out;
  };
  // Of 24 months each second one is labelled, which makes 12 labels and "Undated".
  EXPECT_EQ(
      shown(monthLabels(span(2023, 2))),
      (std::vector<std::string>{"Undated", "2023-01", "2023-03", "2023-05", "2023-07", "2023-09", "2023-11",
                                "2024-01", "2024-03", "2024-05", "2024-07", "2024-09", "2024-11"}));
  EXPECT_EQ(shown(monthLabels(span(2022, 3))).size(), 13u);  // every third month
  // Nine years would be too many even for a few months a year, so the labels change to bare years:
  // nine of them and "Undated".
  EXPECT_EQ(shown(monthLabels(span(2016, 9))),
            (std::vector<std::string>{"Undated", "2016", "2017", "2018", "2019", "2020", "2021", "2022",
                                      "2023", "2024"}));
  EXPECT_EQ(shown(monthLabels(span(2000, 20))).size(), 11u);  // every second year
  // Whatever the length of the span, at most 13 labels may show, "Undated" included, or they would
  // crowd each other.
  for (const int years : {1, 2, 3, 5, 9, 20, 40})
    EXPECT_LE(shown(monthLabels(span(2000, years))).size(), 13u) << years;
}

TEST(SummaryRows, TheTableGrowsToSixRowsThenScrolls) {
  // Up to five rows the height is 36 plus 28 for each row, so three rows give 120. From six rows
  // on it stays at 180, however many rows there are.
  for (const auto& [rows, height] : std::vector<std::pair<std::size_t, int>>{
           {1, 64}, {3, 120}, {5, 176}, {6, 180}, {7, 180}, {100000, 180}})
    EXPECT_EQ(SummaryRows::tableHeight(rows), height) << rows;
}

TEST(ImportTexts, TheOverlapWarningNamesItsMonths) {
  EXPECT_EQ(overlapWarning({"2024-03"}),
            "Sales of another kind of report from the same agency are already stored for 2024-03 (daily "
            "totals and per-photo rows). Importing this file counts that money twice.");
  // Three months are joined with a comma and a last "and". The opening bracket in the searched
  // text shows that the list ends there.
  EXPECT_NE(overlapWarning({"2024-01", "2024-02", "2024-03"}).find("2024-01, 2024-02 and 2024-03 ("),
            std::string::npos);
}

TEST(ImportTexts, PreviewCountsEverythingAndListsTheFirst200SkippedRows) {
  ParsedFile parsed;
  for (int i = 0; i < 201; ++i) parsed.issues.push_back({i + 2, "No amount."});
  ParsedSale a;
  a.netMicros = 1'500'000;
  a.currency = "USD";
  ParsedSale b = a;
  b.currency = "EUR";
  // Two sales of 1.50 USD and one of 1.50 EUR give a total for each currency, never a mixed sum.
  // Euros come first in the text although dollars came first in the file and are the larger sum.
  parsed.sales = {a, a, b};
  parsed.warnings = {"Some rows use another currency."};
  const auto texts = previewTexts(parsed);
  // The count covers all 201 skipped rows even though the list below it stops at 200.
  EXPECT_EQ(texts.counts, "3 sales rows, 0 submissions, 201 rows skipped");
  EXPECT_EQ(texts.fileTotal,
            "File total: 1.50 EUR, 3.00 USD. Compare it with the agency's own total for the same dates.");
  ASSERT_EQ(texts.skipped.size(), 200u);
  EXPECT_EQ(texts.skipped.front(), "Line 2: No amount.");
  EXPECT_EQ(texts.warnings, parsed.warnings);
  // A file without sales has no total to compare, so the sentence is left out instead of showing
  // zero.
  EXPECT_FALSE(previewTexts(ParsedFile{}).fileTotal);
}

TEST(ImportTexts, ResultNamesUnmatchedRowsAndTheFileTotal) {
  ImportSummary summary;
  summary.fileName = "sales.csv";
  summary.formatTitle = "Lens sales";
  summary.matched = 2;
  summary.matchedByName = 2;
  // Each amount is -5,000 micros, that is -0.005, which is rounded away from zero to -0.01. The
  // 250 rows pass the limit of 200 listed ones, while the title still counts them all.
  for (int i = 0; i < 250; ++i) summary.unmatched.push_back({i + 2, "", "", "", "2024-03-01", -5'000, "USD"});
  // A row is named by its title when it has no file name, and by "(no name)" when it has neither.
  summary.unmatched[1].title = "Fox";
  // The name is cut to 120 characters and an ellipsis, so the size of a cell in the report does
  // not decide the size of the window's text.
  summary.unmatched[2].fileName = std::string(10'000'000, 'x');  // a hostile report's cell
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
  EXPECT_EQ(texts.unmatched[2], "Line 4: " + std::string(120, 'x') + "\u2026  2024-03-01  -0.01 USD");

  // Until now the dates were empty and the total had no range. Daily totals likewise get a
  // sentence only when there are some.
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
  // A header cell without text is offered by its position, counted from 1. A row index outside the
  // table gives no choices, so a caller need not check it first.
  EXPECT_EQ(headerChoices(table, 0), (std::vector<std::string>{"File", "Net", "Column 3", "Date"}));
  EXPECT_TRUE(headerChoices(table, 5).empty());
  EXPECT_TRUE(headerChoices(table, -1).empty());
  // The line shown comes from the row's number in the file, not from its index in the table. Here
  // an empty cell stays empty, unlike in the column choices.
  table.rowNumbers = {3, 4};
  EXPECT_EQ(headerRowChoice(table, 0), "Line 3: File, Net, , Date");
  // A cell of a megabyte is cut, in the choices and in the row's line.
  table.rows[0][1] = std::string(1'000'000, 'n');
  EXPECT_EQ(headerChoices(table, 0)[1], std::string(120, 'n') + "\u2026");
  // The limit of 120 applies to the joined cells: "File, " takes 6 characters and leaves 114 of
  // the long cell. The line number in front is not counted.
  EXPECT_EQ(headerRowChoice(table, 0), "Line 3: File, " + std::string(114, 'n') + "\u2026");
  EXPECT_EQ(unknownLayoutText({"Lens"}),
            "Tavimond does not know this file's columns. Name the agency and choose the columns.");
  // The second wording needs at least two agencies; with a single name the layout is described as
  // unknown.
  EXPECT_EQ(unknownLayoutText({"Lens", "Frame"}),
            "This file fits more than one agency (Lens, Frame). Choose its columns below.");
}

}  // namespace
}  // namespace tavimond::app
