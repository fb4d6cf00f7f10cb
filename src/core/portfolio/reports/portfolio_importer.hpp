#pragma once

// Recognising an agency report and parsing it into sales and portfolio-list rows.
//
// detect() scores the first six rows against the six known layouts; the row with the best positive
// score (the earlier on a tie) is the header row, and the layout is known when exactly one reaches
// that score. When no row fits any layout, the header row is likelyHeaderRow(). parse() reads the rows below
// the header row as a known layout or through the user's own column choice. A row that cannot be read becomes
// a RowIssue and the parse goes on; problems of the whole file become warnings; only an unusable column
// choice is refused (PortfolioError:: badMapping). Every sale row gets a row hash: the same file read again
// gives the same hashes in the same order, and two identical rows of one file get different ones.

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/sha256.hpp"
#include "core/portfolio/reports/column_map.hpp"
#include "core/portfolio/reports/generic_mapping.hpp"
#include "core/portfolio/reports/import_format.hpp"
#include "core/portfolio/reports/parsed_file.hpp"
#include "core/portfolio/reports/raw_table.hpp"

namespace tavimond::PortfolioImporter {

// The six known layouts, in the order that breaks ties.
const std::vector<ImportFormat>& formats();

struct Detection {
  std::optional<ImportFormat> format;    // set only when exactly one layout won
  std::int64_t headerRow = 0;            // 0-based
  std::vector<ImportFormat> candidates;  // the layouts sharing the best score, in table order

  bool operator==(const Detection&) const = default;
};

Detection detect(const RawTable& table);

// How many rows from the top may hold the header row: the rows a user can choose from.
inline constexpr std::size_t kHeaderRowsToTry = 20;
// The first of the top rows that looks like a header: at least two cells with letters, and a next row
// of the same width. 0 when none does (title lines above the header have fewer cells).
std::int64_t likelyHeaderRow(const RawTable& table);

// Both parses look at `stop` between rows and throw Cancelled when it was requested.
// Parses as a known layout with its header row. Throws nothing else.
ParsedFile parse(const RawTable& table, const ImportFormat& format, std::int64_t headerRow,
                 const ImportOptions& options = {}, std::stop_token stop = {});
// Parses with the user's column choice. Throws PortfolioError::badMapping.
ParsedFile parse(const RawTable& table, const GenericMapping& mapping, std::stop_token stop = {});
// Detects and parses; throws PortfolioError::unrecognized when no single layout is detected.
ParsedFile parseAuto(const RawTable& table, const ImportOptions& options = {});
// Reads (DelimitedReader::readFile), detects and parses a file; passes the reader's errors on.
ParsedFile parseFile(const std::filesystem::path& file, const ImportOptions& options = {});

// What a parse read from its file, as 64 lower-case hexadecimal digits: the SHA-256 of the layout, the
// agency and every parsed sale (its values and the hash of its cells) and portfolio-list row. The same
// file read with another column choice, agency or date order gives another reading.
std::string reading(const ParsedFile& file);

// Row hashes of one parse. A dated sale is keyed by what was read from it (its agency lower-cased, date,
// asset id, licence, quantity, gross and net amounts and currency, and when it has no asset id its file
// name and title; texts as portfolio::comparedText gives them): a copy of the file that a spreadsheet
// saved again (3/1/2024 for 2024-03-01, 26.4 for 26.40, other line breaks in a title) names the same
// sales, and so does a later export in which the agency edited the title of an asset. A
// row's cells (the agency lower-cased and the cells, joined with U+001F) key an undated sale, whose file
// may tell periods apart in columns that are not read, and name every row in the reading of its file.
// Either hash is the SHA-256 of the content's hash, "#" and how often that content occurred so far in
// this hasher: two equal rows of one file stay two sales, and the same file read again gives the same
// hashes in the same order.
class RowHasher {
 public:
  std::string hash(std::string_view agency, const std::vector<std::string>& cells);
  std::string hash(const ParsedSale& sale);

 private:
  using Digest = std::array<unsigned char, 32>;
  struct DigestHash {
    std::size_t operator()(const Digest& digest) const noexcept {
      std::size_t value;
      std::memcpy(&value, digest.data(), sizeof value);
      return value;
    }
  };
  std::string occurrence(const Digest& content);

  Sha256 sha256_;
  std::unordered_map<Digest, std::int64_t, DigestHash> seen_;  // by content digest
};

// The cell at a column, or the empty text when the column is unset or past the row's end.
const std::string& cell(const std::vector<std::string>& row, std::optional<std::int64_t> column);
// A totals row, which the sales parsers leave out. Never a row whose asset id cell (of `names`) names an
// asset: anything there but a totals label without a digit. Otherwise its first cell is "total",
// "totals", "sum" or "subtotal", or opens with "monthly total" or "grand total" (in any case); or its
// first non-empty cell opens with a totals word (total, totals, subtotal, subtotals, sum, gesamt, summe,
// gesamtsumme, insgesamt, totale, totaal, totalt, totaux, or grand, monthly or sous followed by total,
// totals or totaux; case and what follows aside: "Total:", "TOTAL (USD)", "Total earnings",
// "Sous-total") and the row names no photo in the `names` columns (asset id, file name, title). The label
// itself may stand in such a column when it is nothing but the phrase (letters in parentheses aside), or
// when the row leaves the others empty.
bool isFooter(const std::vector<std::string>& row, const ColumnMap& names = {});

}  // namespace tavimond::PortfolioImporter
