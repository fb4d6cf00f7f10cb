/*
 * Turns parsed reports, import summaries and raw table rows into finished display sentences. The
 * functions keep no state between calls: each builds its text from its arguments, and optional
 * parts stay unset when there is nothing to say. Amounts are grouped by currency and never summed
 * across currencies. Names and cells taken from a report pass through one shortening helper, so a
 * huge cell cannot end up whole in a list line.
 */
#include "app/portfolio/import_texts.hpp"

#include <chrono>
#include <ctime>
#include <map>

#include "core/portfolio/reports/money.hpp"
#include "core/text/text.hpp"

namespace tavimond::app {
namespace {

std::string joinedTotals(const std::map<std::string, std::int64_t>& byCurrency) {
  std::string text;
  for (const auto& [currency, micros] : byCurrency) {
    if (!text.empty()) text += ", ";
    text += Money::format(micros, currency);
  }
  return text;
}

// A name as a line of a list shows it: a report's cell may hold megabytes, which no list line can lay
// out in time.
constexpr std::size_t kShownCharacters = 120;

// The result is a prefix of the name, so a smaller byte size means something was cut; only then is
// the ellipsis added, and a name of exactly 120 characters stays as it is.
std::string shortened(const std::string& name) {
  std::string shown = text::prefixCharacters(name, kShownCharacters);
  if (shown.size() < name.size()) shown += "\u2026";
  return shown;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // A sum can overflow only when both operands have the same sign, so the sign of b alone tells
  // which limit was passed: INT64_MAX + 1 stays INT64_MAX, INT64_MIN + -1 stays INT64_MIN.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

}  // namespace

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<std::string>& defaultCurrencies() {
  static const std::vector<std::string> codes{"USD", "EUR", "GBP", "CAD", "AUD", "JPY", "CHF"};
  return codes;
}

PreviewTexts previewTexts(const ParsedFile& parsed) {
  PreviewTexts texts;
  texts.counts = std::to_string(parsed.sales.size()) + " sales rows, " +
                 std::to_string(parsed.submissions.size()) + " submissions, " +
                 std::to_string(parsed.issues.size()) + " rows skipped";
  if (!parsed.sales.empty()) {
    // A currency's first sale starts from the zero that operator[] inserts. Sales of 5 and 7
    // micros in USD and 3 in EUR give EUR 3, then USD 12.
    std::map<std::string, std::int64_t> totals;  // ordered by currency code
    for (const auto& sale : parsed.sales)
      totals[sale.currency] = saturatingAdd(totals[sale.currency], sale.netMicros);
    texts.fileTotal = "File total: " + joinedTotals(totals) +
                      ". Compare it with the agency's own total for the same dates.";
  }
  texts.warnings = parsed.warnings;
  // With 250 issues the counts above say 250 while this list ends after 200.
  for (std::size_t i = 0; i < parsed.issues.size() && i < listLimit; ++i)
    texts.skipped.push_back("Line " + std::to_string(parsed.issues[i].rowNumber) + ": " +
                            parsed.issues[i].message);
  return texts;
}

ResultTexts resultTexts(const ImportSummary& summary) {
  ResultTexts texts;
  texts.heading = "Imported " + summary.fileName + ": " + summary.formatTitle;
  texts.summary = summary.text();
  // Unmatched rows count here too, so an import with 0 matched and 3 unmatched sales still says
  // that 0 rows matched.
  if (summary.matched + static_cast<std::int64_t>(summary.unmatched.size()) >= 1)
    texts.matched = std::to_string(summary.matched) + " sales rows matched a photo (" +
                    std::to_string(summary.matchedByAsset) + " by the agency's ID, " +
                    std::to_string(summary.matchedByName) + " by file name, " +
                    std::to_string(summary.matchedByTitle) + " by title).";
  if (summary.aggregateRows >= 1)
    texts.aggregate = std::to_string(summary.aggregateRows) +
                      " rows are daily totals with no photo; they count in the totals only.";
  if (!summary.fileNetMicros.empty()) {
    std::string total = "The file adds up to " + joinedTotals(summary.fileNetMicros);
    // The date range is added only when a first date is known; without one the sentence ends after
    // the amounts.
    if (!summary.firstDate.empty()) total += " from " + summary.firstDate + " to " + summary.lastDate;
    texts.fileTotal = total + ".";
  }
  if (!summary.unmatched.empty()) {
    texts.unmatchedTitle =
        std::to_string(summary.unmatched.size()) + " rows match no photo (they still count in totals)";
    for (std::size_t i = 0; i < summary.unmatched.size() && i < listLimit; ++i) {
      const auto& row = summary.unmatched[i];
      // The first non-empty of file name, title and asset ID names the row; when all three are
      // empty, "(no name)" is shown below.
      const std::string& name = !row.fileName.empty() ? row.fileName
                                : !row.title.empty()  ? row.title
                                                      : row.assetID;
      texts.unmatched.push_back("Line " + std::to_string(row.rowNumber) + ": " +
                                (name.empty() ? std::string("(no name)") : shortened(name)) + "  " +
                                row.date + "  " + Money::format(row.netMicros, row.currency));
    }
  }
  return texts;
}

std::string overlapWarning(const std::vector<std::string>& months) {
  std::string named;
  for (std::size_t i = 0; i < months.size(); ++i) {
    // The separator goes before each month but the first. Of three months, i = 1 gets ", " and i =
    // 2, the last, gets " and ".
    if (i > 0) named += i + 1 == months.size() ? " and " : ", ";
    named += months[i];
  }
  return "Sales of another kind of report from the same agency are already stored for " + named +
         " (daily totals and per-photo rows). Importing this file counts that money twice.";
}

std::string replaceImportQuestion(const FileImports& earlier) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(earlier.firstImported);
  std::tm local{};
  // The "?" stays when the time cannot be converted to local time. Sixteen bytes hold the ten
  // characters of a date with a four-digit year and the terminator.
  char day[16] = "?";
  if (::localtime_r(&seconds, &local) != nullptr) std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  return "This file was imported on " + std::string(day) + " with " + std::to_string(earlier.sales) +
         " sales. Replace that import?";
}

std::vector<std::string> headerChoices(const RawTable& table, std::int64_t headerRow) {
  std::vector<std::string> choices;
  // The negative test comes first, because a negative row cast to unsigned would become a huge
  // number.
  if (headerRow < 0 || static_cast<std::uint64_t>(headerRow) >= table.rows.size()) return choices;
  const auto& cells = table.rows[static_cast<std::size_t>(headerRow)];
  // Every cell gives exactly one choice, empty ones included, so a choice's index is also its
  // column's index.
  for (std::size_t i = 0; i < cells.size(); ++i)
    choices.push_back(cells[i].empty() ? "Column " + std::to_string(i + 1) : shortened(cells[i]));
  return choices;
}

// Unlike headerChoices, this needs a row inside the table: at() throws for one outside it.
std::string headerRowChoice(const RawTable& table, std::size_t row) {
  std::string cells;
  for (const std::string& cell : table.rows.at(row)) {
    // Leading empty cells leave no separator, later ones do: "", "Date", "", "Net" becomes "Date,
    // , Net".
    if (!cells.empty()) cells += ", ";
    cells += shortened(cell);
    // size() counts bytes and a UTF-8 code point takes at most four, hence the factor.
    if (cells.size() > kShownCharacters * 4) break;  // enough to fill the line; the rest is cut below
  }
  return "Line " + std::to_string(table.rowNumbers.at(row)) + ": " + shortened(cells);
}

std::string unknownLayoutText(const std::vector<std::string>& candidateAgencies) {
  // A single candidate gets the same text as none; only two or more are listed by name.
  if (candidateAgencies.size() < 2)
    return "Tavimond does not know this file's columns. Name the agency and choose the columns.";
  std::string names;
  for (const auto& agency : candidateAgencies) names += (names.empty() ? "" : ", ") + agency;
  return "This file fits more than one agency (" + names + "). Choose its columns below.";
}

}  // namespace tavimond::app
