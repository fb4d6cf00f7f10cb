#pragma once

// Which column of a report holds which field: twelve optional 0-based column indexes.
//
// guess() proposes them from a header row: each field takes the first of its listed names present
// (Headers::index); then the title is dropped when it is the file name's column, and the gross amount
// when it is the net amount's column.
//
// JSON: an object with the twelve field names as keys and integer values; an unset field is left
// out. Reading throws nlohmann::json::exception on a value that is not an integer.

#include <cstdint>
#include <optional>

#include "core/json/json_writer.hpp"
#include "core/portfolio/reports/headers.hpp"

namespace tavimond {

struct ColumnMap {
  using Column = std::optional<std::int64_t>;

  Column assetID;
  Column fileName;
  Column title;
  Column date;
  Column license;
  Column gross;
  Column net;
  Column currency;
  Column quantity;
  Column status;
  Column reason;
  Column keywords;

  // The largest index set, 0 when none is.
  std::int64_t maxIndex() const;

  static ColumnMap guess(const Headers& headers);

  json::Value toJson() const;
  static ColumnMap fromJson(const json::Value& object);

  bool operator==(const ColumnMap&) const = default;
};

// Strict JSON reading shared by the column map and the mapping: an integer must be a JSON integer.
json::Value::other_error invalidJson(const json::Value& where, const std::string& what);
std::int64_t jsonInteger(const json::Value& value);

// The shared name lists: earnings columns and date columns, in priority order.
const HeaderNames& earningsNames();
const HeaderNames& dateNames();

}  // namespace tavimond
