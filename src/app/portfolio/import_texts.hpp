#pragma once

// The sentences of the portfolio window's import panel and import result, built from a parsed report
// and an import's summary without a toolkit. Long lists (skipped rows, unmatched sales) stop after
// `listLimit` lines while their counts name them all.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/portfolio/reports/parsed_file.hpp"
#include "core/portfolio/reports/raw_table.hpp"
#include "core/portfolio/store/import_summary.hpp"
#include "core/portfolio/store/portfolio_rows.hpp"

namespace tavimond::app {

inline constexpr std::size_t listLimit = 200;

// The currencies offered for rows that name none, in this order.
const std::vector<std::string>& defaultCurrencies();

struct PreviewTexts {
  std::string counts;                    // "3 sales rows, 0 submissions, 1 rows skipped"
  std::optional<std::string> fileTotal;  // with at least one sale
  std::vector<std::string> warnings;
  std::vector<std::string> skipped;  // "Line 7: ..." for the first listLimit issues
};
PreviewTexts previewTexts(const ParsedFile& parsed);

struct ResultTexts {
  std::string heading;  // "Imported <file>: <format>"
  std::string summary;
  std::optional<std::string> matched;
  std::optional<std::string> aggregate;
  std::optional<std::string> fileTotal;
  std::optional<std::string> unmatchedTitle;  // with at least one unmatched row
  std::vector<std::string> unmatched;         // the first listLimit rows
  static constexpr const char* unmatchedHint =
      "Add the missing photos with \"Add batch photos\" and they are matched automatically.";
};
ResultTexts resultTexts(const ImportSummary& summary);

// How the panel names the order of slashed dates, and the two answers to an undated file that would
// lower stored amounts.
inline constexpr const char* kMonthFirstText = "Dates read as month/day";
inline constexpr const char* kDayFirstText = "Dates read as day/month";
inline constexpr const char* kLowersStoredText =
    "This file has no dates, and some of its amounts are lower than those stored for the same sales.";
inline constexpr const char* kRunningTotalText = "Replace the earlier figures (this file is a running total)";
inline constexpr const char* kNewPeriodText = "Add them (this file covers a new period)";

// What the panel says of its report's import while it runs, once Cancel was pressed during it, and once
// it stopped.
inline constexpr const char* kImportingText = "Importing. Cancel stops the import and stores nothing of it.";
inline constexpr const char* kImportStoppingText = "Stopping the import\u2026";
inline constexpr const char* kImportStoppedText =
    "The import was cancelled and nothing of this file was stored. Import it again, or cancel to close it.";

// The warning that the file's months hold sales of another kind of report of the same agency; the
// months named in order ("2024-03", "2024-03 and 2024-04", "2024-01, 2024-02 and 2024-03").
std::string overlapWarning(const std::vector<std::string>& months);

// "This file was imported on <local yyyy-mm-dd of the first import> with <n> sales. Replace that import?"
std::string replaceImportQuestion(const FileImports& earlier);

// The choices of a column picker after "None": the header row's cells ("Column <n>" for an empty one),
// each cut as a list line cuts a name; none when the row lies outside the table.
std::vector<std::string> headerChoices(const RawTable& table, std::int64_t headerRow);

// The header row picker's line for a row of the table: "Line <n>: " and its cells joined with ", ",
// cut as a list line cuts a name (a cell may hold megabytes, which no picker can lay out in time).
std::string headerRowChoice(const RawTable& table, std::size_t row);

// The text above the mapping form when no single layout was recognised.
std::string unknownLayoutText(const std::vector<std::string>& candidateAgencies);

}  // namespace tavimond::app
