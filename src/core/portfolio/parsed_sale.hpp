#pragma once

// One sale row of a parsed agency report, as the store writes it. Compared field by field.
//
// Stand-in for the report parser's own definition: when that lands, it replaces this file (the fields
// and their order are the same).

#include <cstdint>
#include <optional>
#include <string>

namespace tavimond {

struct ParsedSale {
  std::string agency;         // the format's or the mapping's agency
  std::string assetID;        // the agency's identifier of the photo, or empty
  std::string fileName;       // file name or reference as reported, or empty
  std::string title;          // title or description as reported, or empty
  std::string date;           // year-month-day, or empty for an undated row
  std::string license;        // licence or product as reported, or empty
  std::int64_t quantity = 1;  // negative for a refund
  std::optional<std::int64_t> grossMicros;
  std::int64_t netMicros = 0;  // negative for a refund
  std::string currency;
  std::string rowHash;                    // unique per row of one file
  std::optional<std::string> naturalKey;  // rows that a newer export replaces
  std::int64_t rowNumber = 0;             // 1-based line in the file

  friend bool operator==(const ParsedSale&, const ParsedSale&) = default;
};

}  // namespace tavimond
