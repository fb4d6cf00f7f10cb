/*
 * Turns a raw table from an agency export into a ParsedFile of sales and submissions, with an
 * issue for rows that cannot be read and warnings for the whole file. Both parse overloads check
 * the header row and the row count before a row parser runs, because the parsers index below the
 * header without checking again. One overload chooses the parser by format kind; the other takes
 * the user's column mapping and may run the sales and the submissions parser over the same rows.
 * Columns are optional indexes, and cell() reads a missing one as empty text, so the loops need no
 * bounds checks. A stop request leaves by exception, without a partial result.
 */
#include <algorithm>
#include <charconv>
#include <map>

#include "core/base/error.hpp"
#include "core/base/sha256.hpp"
#include "core/keywords/keywords.hpp"
#include "core/portfolio/portfolio_error.hpp"
#include "core/portfolio/reports/date_parser.hpp"
#include "core/portfolio/reports/delimited_reader.hpp"
#include "core/portfolio/reports/internal/report_text.hpp"
#include "core/portfolio/reports/money.hpp"
#include "core/portfolio/reports/portfolio_importer.hpp"
#include "core/text/text.hpp"

namespace tavimond::PortfolioImporter {
namespace {

using Column = ColumnMap::Column;
using Row = std::vector<std::string>;

constexpr const char* kNoDataRows = "The file has a header but no data rows.";
constexpr const char* kTotalsRow = "The row names no photo and no date; it was read as a totals row.";

// The rows below the header row.
struct DataRows {
  // Held by reference, so the table must outlive this view.
  const RawTable& table;
  std::size_t first;  // header row + 1

  std::size_t begin() const { return first; }
  std::size_t end() const { return table.rows.size(); }
  const Row& row(std::size_t index) const { return table.rows[index]; }
  // The row's number as the table recorded it, used in issues and results; rowNumbers runs
  // parallel to rows.
  std::int64_t line(std::size_t index) const { return table.rowNumbers[index]; }
  // Copies the whole column, so that a date order or decimal mark can be settled from all its
  // cells before the first row is read. A missing column gives empty strings.
  std::vector<std::string> column(Column at) const {
    std::vector<std::string> cells;
    // The subtraction is unsigned, so `first` must not pass the end; countRows has already turned
    // away tables without data rows.
    cells.reserve(end() - begin());
    for (std::size_t index = begin(); index < end(); ++index) cells.push_back(cell(row(index), at));
    return cells;
  }
};

// The cell's characters that are numbers, read as a decimal integer; `fallback` when there are none
// or they are not a 64-bit decimal integer.
std::int64_t quantityOf(std::string_view text, std::int64_t fallback) {
  // Signs, separators and letters are dropped: "1,234" gives 1234 and "-3" gives 3. Callers put
  // the sign back from the amount.
  std::string digits;
  for (const char32_t c : text::scalars(text)) {
    if (!portfolio::isNumber(c)) continue;
    if (!portfolio::isAsciiDigit(c)) return fallback;  // a fraction or another script's digit
    digits.push_back(static_cast<char>(c));
  }
  std::int64_t value = 0;
  if (digits.empty()) return fallback;
  // A run of digits too large for 64 bits reports an error here and gives the fallback instead of
  // a wrapped number.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return fallback;
  return value;
}

// Tests the form alone, so a code that Money does not know can still be kept as a currency.
bool isThreeAsciiLetters(std::string_view text) {
  if (text.size() != 3) return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// Characters of a cell that a sentence quotes; a longer cell is cut and ends in an ellipsis.
constexpr std::size_t kQuotedCharacters = 60;

// The sentence brings its own leading space: "abc" with " is not a date." gives the quoted cell
// followed by that text.
std::string quoted(std::string_view cellText, std::string_view sentence) {
  std::string shown = text::prefixCharacters(cellText, kQuotedCharacters);
  if (shown.size() < cellText.size()) shown += "\u2026";
  return "\"" + shown + "\"" + std::string(sentence);
}

// Between rows: a parse that was asked to stop ends here.
void checkStop(const std::stop_token& stop) {
  if (stop.stop_requested()) throw Cancelled();
}

// Whether ambiguous numeric dates are read day first: the user's choice, else what the column's dates
// tell, else `byDefault`. When a date of the column reads both ways, the file notes how they were read.
bool dayFirstOf(const std::vector<std::string>& dates, const ImportOptions& options, bool byDefault,
                ParsedFile& file) {
  // The argument of value_or is evaluated first, so the column is examined even when the user has
  // chosen.
  const bool dayFirst = options.dayFirst.value_or(DateParser::dayFirstHint(dates).value_or(byDefault));
  if (std::any_of(dates.begin(), dates.end(),
                  [](const std::string& date) { return DateParser::isAmbiguousNumeric(date); })) {
    file.ambiguousDayFirst = dayFirst;
  }
  return dayFirst;
}

// Makes one sale per row from a day's total, with no photo named. The date and earnings columns
// are needed; without a downloads column the quantities are 0.
void parseShutterstockDaily(const RawTable& table, std::size_t headerRow, const Headers& headers,
                            const ImportOptions& options, const std::stop_token& stop, ParsedFile& file) {
  const Column dateColumn = headers.index({"date"});
  const Column earningsColumn = headers.index({"totalearnings"});
  const Column downloadsColumn = headers.index({"totaldownloads"});
  if (!dateColumn || !earningsColumn) return;
  const std::string agency = "Shutterstock";
  RowHasher hasher;
  const DataRows data{table, headerRow + 1};
  // Settled once for the whole column, so that two rows of one file cannot be read in different
  // orders; month first is the default.
  const bool dayFirst = dayFirstOf(data.column(dateColumn), options, false, file);
  for (std::size_t index = data.begin(); index < data.end(); ++index) {
    checkStop(stop);
    const Row& row = data.row(index);
    const std::int64_t line = data.line(index);
    if (isFooter(row)) continue;
    const std::string& earnings = cell(row, earningsColumn);
    const std::string& downloads = cell(row, downloadsColumn);
    // A day with neither figure is passed over without an issue. With downloads alone it goes on,
    // and its earnings count as 0 below.
    if (earnings.empty() && downloads.empty()) continue;
    const std::optional<std::string> date = DateParser::iso(cell(row, dateColumn), dayFirst);
    if (!date) {
      file.issues.push_back({line, quoted(cell(row, dateColumn), " is not a date.")});
      continue;
    }
    const std::optional<std::int64_t> amount = Money::parseMicros(earnings.empty() ? "0" : earnings, false);
    if (!amount) {
      file.issues.push_back({line, quoted(earnings, " is not an amount.")});
      continue;
    }
    // The fallback is 0, not 1 as in tabularSales, because the row stands for a day and not for a
    // single sale.
    std::int64_t quantity = quantityOf(downloads, 0);
    // quantityOf has dropped any sign, so a negative day gets its negative count here.
    if (*amount < 0) quantity = -quantity;
    const std::string currency =
        Money::currency(earnings).value_or(text::uppercased(options.defaultCurrency));
    ParsedSale sale;
    sale.agency = agency;
    sale.date = *date;
    sale.license = "All licenses";
    sale.quantity = quantity;
    sale.netMicros = *amount;
    sale.currency = currency;
    // The amount is left out, so a day whose total differs in a later export keeps its key, such
    // as "day|shutterstock|2024-03-05|USD". Two rows for one day and currency share a key.
    sale.naturalKey = "day|shutterstock|" + *date + "|" + currency;
    // Both hashes come from one hasher for the whole file, since it numbers repeated content: a
    // second identical row gets a different hash from the first. The sale's hash reads its fields,
    // so they must be filled in before it.
    sale.cellHash = hasher.hash(agency, row);
    sale.rowHash = hasher.hash(sale);
    sale.rowNumber = line;
    file.sales.push_back(std::move(sale));
  }
  file.warnings.emplace_back(
      "This file has daily totals, not per-photo rows, so these sales count in the totals but not in "
      "per-photo or keyword results.");
}

// Makes one submission per row. A column missing from the header reads as empty text, so an export
// with fewer columns still parses as long as rows name a photo.
void parseAlamyPortfolio(const RawTable& table, std::size_t headerRow, const Headers& headers,
                         const std::stop_token& stop, ParsedFile& file) {
  const Column fileName = headers.index({"filename"});
  const Column imageRef = headers.index({"imageref"});
  const Column caption = headers.index({"caption"});
  const Column tags = headers.index({"tags"});
  const Column status = headers.index({"status"});
  const Column additionalInfo = headers.index({"additionalinfo"});
  const DataRows data{table, headerRow + 1};
  for (std::size_t index = data.begin(); index < data.end(); ++index) {
    checkStop(stop);
    const Row& row = data.row(index);
    const std::int64_t line = data.line(index);
    if (cell(row, imageRef).empty() && cell(row, fileName).empty()) {
      file.issues.push_back({line, "The row has neither a file name nor an image ref."});
      continue;
    }
    const std::string& statusText = cell(row, status);
    ParsedSubmission submission;
    submission.agency = "Alamy";
    submission.assetID = cell(row, imageRef);
    submission.fileName = cell(row, fileName);
    submission.title = text::prefixCharacters(cell(row, caption), 200);
    submission.keywords = Keywords::split(cell(row, tags));
    // No status counts as submitted, which also covers a file without that column.
    submission.status = statusText.empty() ? SubmissionStatus::submitted : submissionStatusFrom(statusText);
    // The additional info is taken as a reason just for rejected photos; for another status the
    // reason stays empty.
    if (submission.status == SubmissionStatus::rejected) submission.reason = cell(row, additionalInfo);
    submission.rowNumber = line;
    file.submissions.push_back(std::move(submission));
  }
}

// What differs between the formats that share tabularSales. The generic parse fills this by
// position, so the order of the fields matters.
struct SalesFlags {
  // Used when neither the user's choice nor the column's dates settle the order.
  bool defaultDayFirst = false;
  bool snapshots = false;  // undated rows get a natural key
  // When false, a row with an empty date cell is kept if it names a photo.
  bool dateRequired = true;
};

// Settles the decimal mark and the date order from whole columns, then reads each row in the order
// amount, date, identity, currency. A row is dropped at its first problem, so it adds at most one
// issue.
void tabularSales(const RawTable& table, std::size_t headerRow, const ColumnMap& map,
                  const std::string& agency, const ImportOptions& options, SalesFlags flags,
                  const std::stop_token& stop, ParsedFile& file) {
  if (!map.net) {
    file.warnings.emplace_back("No earnings column was found.");
    return;
  }
  const DataRows data{table, headerRow + 1};
  // Judged over the column because a lone "1,234" can mean 1234 or 1.234. The answer serves the
  // gross amounts too.
  const bool decimalComma = Money::detectDecimalComma(data.column(map.net));
  const bool dayFirst = dayFirstOf(data.column(map.date), options, flags.defaultDayFirst, file);
  const std::string defaultCurrency = text::uppercased(options.defaultCurrency);
  const std::string agencyKey = text::lowercased(agency);
  RowHasher hasher;
  std::map<std::string, std::int64_t> snapshotCounts;
  // Nearly every row is a sale: room for all of them at once, rather than a list that doubles and
  // holds its old and its new copy together as it does.
  file.sales.reserve(file.sales.size() + (data.end() - data.begin()));
  for (std::size_t index = data.begin(); index < data.end(); ++index) {
    checkStop(stop);
    const Row& row = data.row(index);
    const std::int64_t line = data.line(index);
    if (isFooter(row, map)) continue;
    const std::string& netText = cell(row, map.net);
    if (netText.empty()) {
      // A row that reaches the last mapped column simply has a blank amount. A shorter one looks
      // truncated: with a highest index of 6 and 4 cells, 4 > 6 fails and the issue says the row
      // has 4 of the expected columns.
      const auto cells = static_cast<std::int64_t>(row.size());
      file.issues.push_back({line, cells > map.maxIndex()
                                       ? std::string("No earnings amount.")
                                       : "The row has " + std::to_string(cells) +
                                             " of the expected columns; the file may be cut off."});
      continue;
    }
    const std::optional<std::int64_t> net = Money::parseMicros(netText, decimalComma);
    if (!net) {
      file.issues.push_back({line, quoted(netText, " is not an amount.")});
      continue;
    }
    std::optional<std::int64_t> gross;
    if (const std::string& grossText = cell(row, map.gross); !grossText.empty()) {
      // An unreadable gross stays unset and does not cost the row, which stands on its net amount.
      gross = Money::parseMicros(grossText, decimalComma);
    }
    std::string date;
    if (const std::string& dateText = cell(row, map.date); !dateText.empty()) {
      const std::optional<std::string> read = DateParser::iso(dateText, dayFirst);
      // A date that is present but unreadable drops the row even when dates are optional, so it
      // cannot pass for an undated one.
      if (!read) {
        file.issues.push_back({line, quoted(dateText, " is not a date Tavimond can read.")});
        continue;
      }
      date = *read;
    } else if (flags.dateRequired) {
      file.issues.push_back({line, "No date."});
      continue;
    }
    // An amount that belongs to no photo and no day restates the others: a totals row of any wording.
    if (date.empty() && cell(row, map.assetID).empty() && cell(row, map.fileName).empty() &&
        cell(row, map.title).empty()) {
      file.issues.push_back({line, kTotalsRow});
      continue;
    }
    const std::string& currencyText = cell(row, map.currency);
    std::string currency;
    // The currency cell goes first: a currency Money recognizes, then any three letters in upper
    // case. Failing both, a currency found in the amount's own cell is used, then the default.
    if (auto named = Money::currency(currencyText)) {
      currency = std::move(*named);
    } else if (isThreeAsciiLetters(currencyText)) {
      currency = text::uppercased(currencyText);
    } else {
      currency = Money::currency(netText).value_or(defaultCurrency);
    }
    // A missing or unreadable count means one sale, as the row itself is evidence of one.
    std::int64_t quantity = quantityOf(cell(row, map.quantity), 1);
    if (*net < 0) quantity = -quantity;

    ParsedSale sale;
    sale.agency = agency;
    sale.assetID = cell(row, map.assetID);
    sale.fileName = cell(row, map.fileName);
    sale.title = cell(row, map.title);
    sale.date = std::move(date);
    sale.license = cell(row, map.license);
    sale.quantity = quantity;
    sale.grossMicros = gross;
    sale.netMicros = *net;
    sale.currency = std::move(currency);
    if (sale.date.empty() && flags.snapshots) {
      const std::string base =
          "snap|" + agencyKey + "|" + sale.assetID + "|" + sale.fileName + "|" + sale.license;
      // The counter tells apart rows with the same photo and license: asset 42 without a file name
      // gives keys ending in "|42||Standard|1" and then "|42||Standard|2". The numbers follow file
      // order, and the amounts are not in the key, so changed totals keep it.
      sale.naturalKey = base + "|" + std::to_string(++snapshotCounts[base]);
    }
    // Covers the row's raw cells, including columns that are not mapped.
    sale.cellHash = hasher.hash(agency, row);
    // An undated sale has no hash of its read fields and reuses the cell hash. For a dated one,
    // the fields above must be set first.
    sale.rowHash = sale.date.empty() ? sale.cellHash : hasher.hash(sale);
    sale.rowNumber = line;
    file.sales.push_back(std::move(sale));
  }
  // A file of mostly skipped rows gives the room back.
  if (file.sales.capacity() / 2 > file.sales.size()) file.sales.shrink_to_fit();
}

// Makes one submission per row that has an asset id, file name or title; rows with none of them
// become issues.
void tabularSubmissions(const RawTable& table, std::size_t headerRow, const ColumnMap& map,
                        const std::string& agency, const ImportOptions& options, const std::stop_token& stop,
                        ParsedFile& file) {
  const DataRows data{table, headerRow + 1};
  const bool dayFirst = dayFirstOf(data.column(map.date), options, false, file);
  for (std::size_t index = data.begin(); index < data.end(); ++index) {
    checkStop(stop);
    const Row& row = data.row(index);
    const std::int64_t line = data.line(index);
    if (cell(row, map.assetID).empty() && cell(row, map.fileName).empty() && cell(row, map.title).empty()) {
      file.issues.push_back({line, "The row names no photo."});
      continue;
    }
    const std::string& statusText = cell(row, map.status);
    ParsedSubmission submission;
    submission.agency = agency;
    submission.assetID = cell(row, map.assetID);
    submission.fileName = cell(row, map.fileName);
    submission.title = cell(row, map.title);
    submission.keywords = Keywords::split(cell(row, map.keywords));
    submission.status = statusText.empty() ? SubmissionStatus::submitted : submissionStatusFrom(statusText);
    submission.reason = cell(row, map.reason);
    // Unlike in tabularSales, an unreadable date does not drop the row; it leaves the date empty.
    submission.date = DateParser::iso(cell(row, map.date), dayFirst).value_or("");
    submission.rowNumber = line;
    file.submissions.push_back(std::move(submission));
  }
}

// The rows below the header row, or the warning that there are none. False when nothing is to parse.
bool countRows(const RawTable& table, std::int64_t headerRow, ParsedFile& file) {
  // Ten rows with the header at index 2 give 10 - 2 - 1 = 7. The sum is signed, so a header in the
  // last row gives 0. Footers and rows skipped later are included.
  file.rowsRead = static_cast<std::int64_t>(table.rows.size()) - headerRow - 1;
  if (file.rowsRead > 0) return true;
  file.warnings.emplace_back(kNoDataRows);
  return false;
}

bool insideTable(const RawTable& table, std::int64_t row) {
  return row >= 0 && static_cast<std::size_t>(row) < table.rows.size();
}

// The first refusal of a user mapping, or nothing when it can work.
std::optional<std::string> mappingProblem(const RawTable& table, const GenericMapping& mapping,
                                          std::string_view agency) {
  // The caller has trimmed the name, so one made of spaces is refused too.
  if (agency.empty()) return "Give the agency a name.";
  if (!insideTable(table, mapping.headerRow)) return "The header row is outside the file.";
  // Measured over all rows, since data rows may be wider than the header. A widest row of 5 cells
  // allows indexes 0 to 4.
  std::size_t widest = 0;
  for (const Row& row : table.rows) widest = std::max(widest, row.size());
  const ColumnMap& c = mapping.columns;
  // A column added to ColumnMap must be listed here too, or its index goes unchecked.
  for (const Column& column : {c.assetID, c.fileName, c.title, c.date, c.license, c.gross, c.net, c.currency,
                               c.quantity, c.status, c.reason, c.keywords}) {
    if (column && (*column < 0 || static_cast<std::size_t>(*column) >= widest)) {
      return "A chosen column is not in the file.";
    }
  }
  if (!c.net && !c.status) return "Choose the earnings column or the status column.";
  // Applies to sales. With a status column alone, rows that name no photo are reported one by one
  // in tabularSubmissions.
  if (c.net && !c.date && !c.assetID && !c.fileName && !c.title) {
    return "Choose a date, or a column that names the photo, so rows can be told apart.";
  }
  return std::nullopt;
}

}  // namespace

// The result refers into `row` or to a shared empty string, so it must not be kept longer than the
// row.
const std::string& cell(const std::vector<std::string>& row, std::optional<std::int64_t> column) {
  static const std::string empty;
  if (!column || *column < 0 || static_cast<std::size_t>(*column) >= row.size()) return empty;
  return row[static_cast<std::size_t>(*column)];
}

ParsedFile parse(const RawTable& table, const ImportFormat& format, std::int64_t headerRow,
                 const ImportOptions& options, std::stop_token stop) {
  ParsedFile file;
  file.formatID = format.id;
  file.formatTitle = format.title;
  file.agency = format.agency;
  file.verified = format.verified;
  file.warnings = table.warnings;
  // The file still carries the format's details and the table's warnings when there is nothing to
  // parse.
  if (!insideTable(table, headerRow)) return file;
  if (!countRows(table, headerRow, file)) return file;
  const auto header = static_cast<std::size_t>(headerRow);
  const Headers headers(table.rows[header]);
  using Kind = ImportFormat::Kind;
  if (format.kind == Kind::shutterstockDaily) {
    parseShutterstockDaily(table, header, headers, options, stop, file);
    return file;
  }
  if (format.kind == Kind::alamyPortfolio) {
    parseAlamyPortfolio(table, header, headers, stop, file);
    return file;
  }
  // The remaining kinds share tabularSales and begin with a guess from the header names, which the
  // cases below adjust.
  ColumnMap map = ColumnMap::guess(headers);
  SalesFlags flags;
  if (format.kind == Kind::alamySales) {
    // The guessed file name stays when none of these headers is present.
    if (const Column reference = headers.index({"agencyref", "filename", "yourref"}))
      map.fileName = reference;
    flags.defaultDayFirst = true;
  } else if (format.kind == Kind::shutterstockPerAsset) {
    // Set without a condition: if these headers are missing, the guess is cleared rather than
    // kept.
    map.assetID = headers.index({"mediaid"});
    map.title = headers.index({"description", "title"});
    flags.snapshots = true;
    flags.dateRequired = false;
  }
  tabularSales(table, header, map, format.agency, options, flags, stop, file);
  return file;
}

// Refuses a mapping that cannot work by throwing before any row is read. The trimmed agency name
// is used from here on.
ParsedFile parse(const RawTable& table, const GenericMapping& mapping, std::stop_token stop) {
  const std::string agency(portfolio::trimSpaces(mapping.agency));
  if (auto problem = mappingProblem(table, mapping, agency))
    throw PortfolioError::badMapping(std::move(*problem));
  ParsedFile file;
  file.formatID = "generic";
  file.formatTitle = agency + " (columns chosen by you)";
  file.agency = agency;
  file.verified = false;
  file.warnings = table.warnings;
  if (!countRows(table, mapping.headerRow, file)) return file;
  ImportOptions options;
  options.defaultCurrency = mapping.defaultCurrency.empty() ? "USD" : mapping.defaultCurrency;
  options.dayFirst = mapping.dayFirst;
  const auto header = static_cast<std::size_t>(mapping.headerRow);
  if (mapping.columns.net) {
    // In field order: month first by default, natural keys for undated rows, and dates optional.
    tabularSales(table, header, mapping.columns, agency, options, {false, true, false}, stop, file);
  }
  // Not an alternative to the sales above: with both columns chosen, one row can give a sale and a
  // submission. mappingProblem has made sure that at least one of the two is chosen.
  if (mapping.columns.status) tabularSubmissions(table, header, mapping.columns, agency, options, stop, file);
  return file;
}

// Throws when no known format fits; otherwise parses from the header row that detection found.
ParsedFile parseAuto(const RawTable& table, const ImportOptions& options) {
  const Detection detection = detect(table);
  if (!detection.format) throw PortfolioError::unrecognized();
  return parse(table, *detection.format, detection.headerRow, options);
}

ParsedFile parseFile(const std::filesystem::path& file, const ImportOptions& options) {
  // The temporary table lives until parseAuto returns, so the references the parsers hold to it
  // stay valid.
  return parseAuto(DelimitedReader::readFile(file), options);
}

}  // namespace tavimond::PortfolioImporter
