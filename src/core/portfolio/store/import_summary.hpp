#pragma once

// What applying one parsed report did, and the one line that tells the user (stored with the import).
// Plain values, compared field by field.
//
// Every sale row of the file counts once in salesAdded, salesUpdated or salesDuplicate, and once in
// matched, aggregateRows or unmatched. Money is summed per currency, saturating at the 64-bit limits.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/portfolio/reports/parsed_file.hpp"

namespace tavimond {

// A sale that names a photo but matched none.
struct UnmatchedRow {
  std::int64_t rowNumber = 0;
  std::string assetID{};
  std::string fileName{};
  std::string title{};
  std::string date{};
  std::int64_t netMicros = 0;
  std::string currency{};

  friend bool operator==(const UnmatchedRow&, const UnmatchedRow&) = default;
};

struct ImportSummary {
  std::string formatTitle{};
  std::string agency{};
  std::string fileName{};
  bool verifiedFormat = false;
  std::int64_t rowsRead = 0;
  std::int64_t salesAdded = 0;
  std::int64_t salesUpdated = 0;    // stored rows replaced through their natural key
  std::int64_t salesDuplicate = 0;  // rows stored already with the same content
  std::int64_t matched = 0;
  std::int64_t matchedByAsset = 0;
  std::int64_t matchedByName = 0;
  std::int64_t matchedByTitle = 0;
  std::int64_t aggregateRows = 0;  // rows naming no photo (daily totals)
  std::vector<UnmatchedRow> unmatched{};
  std::int64_t submissionsAdded = 0;
  std::int64_t submissionsUpdated = 0;
  std::int64_t submissionsUnchanged = 0;
  std::int64_t photosCreated = 0;  // from the agency's list
  std::int64_t unmatchedSubmissions = 0;
  std::vector<RowIssue> issues{};
  std::vector<std::string> warnings{};
  std::map<std::string, std::int64_t> fileNetMicros{};  // currency -> net of all the file's sale rows
  std::string firstDate{};                              // earliest and latest sale date, or empty
  std::string lastDate{};

  // "12 sales added, 3 updated, 5 already imported; 2 submissions added, 0 updated; 4 rows match no
  // photo; 1 rows skipped." or "Nothing to import.".
  std::string text() const;

  friend bool operator==(const ImportSummary&, const ImportSummary&) = default;
};

}  // namespace tavimond
