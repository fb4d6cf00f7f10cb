#pragma once

// The user's description of a report that no known layout fits: the agency's name, the header row,
// the columns, the currency of amounts that name none, and how to read ambiguous dates.
//
// JSON: {"agency", "headerRow", "columns", "defaultCurrency", "dayFirst"}; every key but dayFirst
// (left out when open) is required when reading, which throws nlohmann::json::exception otherwise.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json_writer.hpp"
#include "core/portfolio/reports/column_map.hpp"
#include "core/portfolio/reports/raw_table.hpp"

namespace tavimond {

struct GenericMapping {
  std::string agency;
  std::int64_t headerRow = 0;  // 0-based row of the table
  ColumnMap columns;
  std::string defaultCurrency = "USD";
  std::optional<bool> dayFirst;  // nothing: decide from the data

  // The guessed columns of the header row (none when the row is outside the table), "USD", dayFirst
  // open. Never fails.
  static GenericMapping suggest(const RawTable& table, std::int64_t headerRow, std::string agency);

  json::Value toJson() const;
  static GenericMapping fromJson(const json::Value& object);

  bool operator==(const GenericMapping&) const = default;
};

}  // namespace tavimond
