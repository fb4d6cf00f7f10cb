#pragma once

// Writes the rows and the file text of an agency's metadata CSV: its own columns, its text limits and
// its category scheme, with warnings for rows the agency would refuse or that were shortened.

#include "core/export/agency_csv.hpp"
#include "core/export/export_item.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond::CSVExport {

struct Result {
  std::vector<std::vector<std::string>> rows;  // one per item, in item order; cells not yet quoted
  std::vector<ExportWarning> warnings;         // in item order
};

// The agency's row of every item and the warnings about them. Nothing is left out: a warning never
// stops a row from being written.
Result rows(const std::vector<ExportItem>& items, AgencyCSV kind);

// The whole file: the header line, then one line per item, every line ending in CR LF.
std::string text(const std::vector<ExportItem>& items, AgencyCSV kind);

// One cell as the file holds it: line breaks become spaces, and a cell holding a comma or a double
// quote is enclosed in double quotes with its inner quotes doubled.
std::string field(std::string_view cell);

// The text shortened to at most `limit` characters at the last space within them, with spaces and
// " ,;:-" trimmed from both ends of what is kept. A text within the limit comes back unchanged.
std::string cut(std::string_view text, std::int64_t limit);

}  // namespace tavimond::CSVExport
