/*
 * Makes a column mapping from a raw table's header row, and turns mappings into JSON objects and
 * back. toJson and fromJson must keep the same keys: fromJson requires each of them except
 * dayFirst.
 */
#include "core/portfolio/generic_mapping.hpp"

#include "core/records/stored_json.hpp"

namespace tavimond {

GenericMapping GenericMapping::suggest(const RawTable& table, std::int64_t headerRow, std::string agency) {
  GenericMapping mapping;
  mapping.agency = std::move(agency);
  mapping.headerRow = headerRow;
  // A row index that is negative or past the last row skips the guess: columns stays as
  // default-constructed, while headerRow keeps the number given.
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
  // Written only when set, so that undecided stays distinct from false when the object is read
  // back.
  if (dayFirst) object["dayFirst"] = *dayFirst;
  return object;
}

GenericMapping GenericMapping::fromJson(const json::Value& object) {
  if (!object.is_object()) throw stored::invalid(object, "a column mapping must be an object");
  GenericMapping mapping;
  mapping.agency = stored::requiredText(object, "agency");
  mapping.headerRow = stored::integer(stored::required(object, "headerRow"));
  mapping.columns = ColumnMap::fromJson(stored::required(object, "columns"));
  mapping.defaultCurrency = stored::requiredText(object, "defaultCurrency");
  if (const json::Value* dayFirst = stored::optional(object, "dayFirst")) {
    if (!dayFirst->is_boolean()) throw stored::invalid(*dayFirst, "dayFirst must be true or false");
    mapping.dayFirst = dayFirst->get<bool>();
  }
  return mapping;
}

}  // namespace tavimond
