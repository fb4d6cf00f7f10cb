/*
 * Makes a first column mapping by guessing from a chosen header row, and carries a mapping to JSON
 * and back. toJson and fromJson must agree on the same keys, so a new field has to be added to
 * both.
 */
#include "core/portfolio/reports/generic_mapping.hpp"

namespace tavimond {

GenericMapping GenericMapping::suggest(const RawTable& table, std::int64_t headerRow, std::string agency) {
  GenericMapping mapping;
  mapping.agency = std::move(agency);
  mapping.headerRow = headerRow;
  // The sign is tested before the cast, because -1 as std::size_t would be a huge index. With 5
  // rows, 0 to 4 pass.
  if (headerRow >= 0 && static_cast<std::size_t>(headerRow) < table.rows.size()) {
    mapping.columns = ColumnMap::guess(Headers(table.rows[static_cast<std::size_t>(headerRow)]));
  }
  return mapping;
}

json::Value GenericMapping::toJson() const {
  json::Value object = {{"agency", agency},
                        {"headerRow", headerRow},
                        {"columns", columns.toJson()},
                        {"defaultCurrency", defaultCurrency}};
  if (dayFirst) object["dayFirst"] = *dayFirst;
  return object;
}

GenericMapping GenericMapping::fromJson(const json::Value& object) {
  if (!object.is_object()) throw invalidJson(object, "a column mapping must be an object");
  GenericMapping mapping;
  mapping.agency = object.at("agency").get<std::string>();  // out_of_range or type_error
  mapping.headerRow = jsonInteger(object.at("headerRow"));
  mapping.columns = ColumnMap::fromJson(object.at("columns"));
  mapping.defaultCurrency = object.at("defaultCurrency").get<std::string>();
  const auto dayFirst = object.find("dayFirst");
  // A null counts as a missing key and leaves the choice open, while a number such as 1 is
  // refused.
  if (dayFirst != object.end() && !dayFirst->is_null()) {
    if (!dayFirst->is_boolean()) throw invalidJson(*dayFirst, "dayFirst must be true or false");
    mapping.dayFirst = dayFirst->get<bool>();
  }
  return mapping;
}

}  // namespace tavimond
