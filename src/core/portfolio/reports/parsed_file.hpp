#pragma once

// What parsing one agency report gives: sale rows, portfolio-list rows, skipped rows with their
// sentence and warnings about the file as a whole. Plain values, compared field by field.
//
// Amounts are signed 64-bit micros (millionths of the currency unit); dates are "yyyy-mm-dd" or
// empty; row numbers are the 1-based line of the file on which the row begins.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/portfolio/submission_status.hpp"

namespace tavimond {

// Options of one parse, chosen by the user.
struct ImportOptions {
  std::string defaultCurrency = "USD";  // for amounts whose currency the file does not tell
  std::optional<bool> dayFirst;         // ambiguous numeric dates: true day/month, false month/day

  bool operator==(const ImportOptions&) const = default;
};

struct ParsedSale {
  std::string agency;
  std::string assetID;   // empty when the file has none
  std::string fileName;  // file name or the user's reference, as reported
  std::string title;
  std::string date;  // yyyy-mm-dd, or empty for an undated row
  std::string license;
  std::int64_t quantity = 0;  // negative for a refund
  std::optional<std::int64_t> grossMicros;
  std::int64_t netMicros = 0;  // negative for a refund
  std::string currency;        // upper case
  // 64 lower-case hexadecimal digits each (PortfolioImporter::RowHasher), unique per row of one file: the
  // key under which the sale is stored (its read values when dated, its cells when not), and the key of
  // its cells, by which the reading of the file names the row.
  std::string rowHash;
  std::string cellHash;
  std::optional<std::string> naturalKey;  // rows that a newer export of the same period replaces
  std::int64_t rowNumber = 0;

  bool operator==(const ParsedSale&) const = default;
};

struct ParsedSubmission {
  std::string agency;
  std::string assetID;
  std::string fileName;
  std::string title;
  std::vector<std::string> keywords;
  SubmissionStatus status = SubmissionStatus::submitted;
  std::string reason;  // rejection reason or comment; may be empty
  std::string date;    // yyyy-mm-dd or empty
  std::int64_t rowNumber = 0;

  bool operator==(const ParsedSubmission&) const = default;
};

// A row that was left out, and why.
struct RowIssue {
  std::int64_t rowNumber = 0;
  std::string message;

  bool operator==(const RowIssue&) const = default;
};

struct ParsedFile {
  std::string formatID;     // the format's id, or "generic" for the user's own column choice
  std::string formatTitle;  // the format's title, or the agency and " (columns chosen by you)"
  std::string agency;
  bool verified = false;
  std::vector<ParsedSale> sales;              // in file order
  std::vector<ParsedSubmission> submissions;  // in file order
  std::vector<RowIssue> issues;               // in file order
  std::vector<std::string> warnings;          // the reader's first, then the parser's
  std::int64_t rowsRead = 0;                  // rows below the header row, skipped ones included
  // Set when a numeric date reads both ways (01/02/2024, 01-02-2024): true when such dates were read
  // day first.
  std::optional<bool> ambiguousDayFirst;

  bool operator==(const ParsedFile&) const = default;
};

}  // namespace tavimond
