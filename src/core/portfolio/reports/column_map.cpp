/*
 * Finds the columns of a report by their header names and carries the result to and from JSON.
 * guess() looks up each field with a list of accepted names and then settles two pairs that may
 * land on one column. The kFields table ties each JSON key to its member and drives maxIndex(),
 * toJson() and fromJson(), so a new field needs an entry there as well as a lookup in guess().
 * Values read from JSON pass through jsonInteger(), whose errors are built by invalidJson().
 */
#include "core/portfolio/reports/column_map.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tavimond {
namespace {

// The fields with their JSON keys, in field order.
constexpr std::array<std::pair<const char*, ColumnMap::Column ColumnMap::*>, 12> kFields = {{
    {"assetID", &ColumnMap::assetID},
    {"fileName", &ColumnMap::fileName},
    {"title", &ColumnMap::title},
    {"date", &ColumnMap::date},
    {"license", &ColumnMap::license},
    {"gross", &ColumnMap::gross},
    {"net", &ColumnMap::net},
    {"currency", &ColumnMap::currency},
    {"quantity", &ColumnMap::quantity},
    {"status", &ColumnMap::status},
    {"reason", &ColumnMap::reason},
    {"keywords", &ColumnMap::keywords},
}};

}  // namespace

// Only builds the exception; the caller throws it. Its type belongs to the JSON library, so one
// catch of that library's exceptions also covers a wrong shape or range.
json::Value::other_error invalidJson(const json::Value& where, const std::string& what) {
  return json::Value::other_error::create(501, what, &where);
}

// The library holds signed and unsigned integers apart, so both are handled. An unsigned value
// above INT64_MAX, such as 9223372036854775808, is refused, as the cast would turn it negative.
// 2.0 is a float to the library and is refused too.
std::int64_t jsonInteger(const json::Value& value) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      throw invalidJson(value, "integer out of range");
    }
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (!value.is_number_integer()) throw invalidJson(value, "expected an integer");
  return value.get<std::int64_t>();
}

// Order matters, since the first listed name present wins: specific names come before general
// ones, so a report with both "royalty" and "amount" takes "royalty".
const HeaderNames& earningsNames() {
  static const HeaderNames names = {"yourshare",
                                    "contributorshare",
                                    "yourearnings",
                                    "contributorearnings",
                                    "netearnings",
                                    "net",
                                    "netamount",
                                    "earnings",
                                    "earning",
                                    "earned",
                                    "royalty",
                                    "royalties",
                                    "royaltyamount",
                                    "commission",
                                    "payout",
                                    "income",
                                    "contributorfee",
                                    "yourfee",
                                    "contributoramount",
                                    "totalearnings",
                                    "revenue",
                                    "amount",
                                    "paymentamount"};
  return names;
}

const HeaderNames& dateNames() {
  static const HeaderNames names = {"date",        "saledate",     "dateofsale",  "dateofinvoice",
                                    "invoicedate", "downloaddate", "licensedate", "transactiondate",
                                    "soldon",      "downloadedon", "licensedon",  "orderdate"};
  return names;
}

// With gross at 4 and net at 7 this gives 7. A result of 0 can mean an empty map or one that uses
// only the first column.
std::int64_t ColumnMap::maxIndex() const {
  std::int64_t largest = 0;
  for (const auto& [key, field] : kFields) {
    if (const Column& column = this->*field) largest = std::max(largest, *column);
  }
  return largest;
}

// General names such as "id", "type" and "fee" end their lists, so they count only when no more
// exact name is present: with "id" and "fileid", the asset ID comes from "fileid".
ColumnMap ColumnMap::guess(const Headers& headers) {
  static const HeaderNames assetNames = {"assetid",      "contentid",    "fileid",        "adobeid",
                                         "adobestockid", "imageid",      "imagenumber",   "imageno",
                                         "photoid",      "dreamstimeid", "imagecode",     "mediaid",
                                         "alamyref",     "imageref",     "alamyimageref", "id"};
  static const HeaderNames fileNames = {"filename",  "originalfilename", "imagefilename", "file",
                                        "agencyref", "yourref",          "yourreference"};
  static const HeaderNames titleNames = {"title",      "imagename",   "assettitle", "contenttitle",
                                         "imagetitle", "description", "caption",    "name"};
  static const HeaderNames licenseNames = {"licensetype",   "licencetype",   "license",     "licence",
                                           "licensedetail", "licencedetail", "producttype", "downloadtype",
                                           "product",       "usage",         "type"};
  static const HeaderNames grossNames = {"gross",     "grossamount", "licencefee", "licensefee",
                                         "salevalue", "saleprice",   "price",      "fee"};
  static const HeaderNames currencyNames = {"currency", "currencycode", "cur"};
  static const HeaderNames quantityNames = {
      "quantity", "qty", "numberofdownloads", "downloads", "totaldownloads", "units", "count"};
  static const HeaderNames statusNames = {"status", "state", "reviewstatus", "submissionstatus",
                                          "contentstatus"};
  static const HeaderNames reasonNames = {
      "reason", "rejectionreason", "reasonforrejection", "comment", "comments", "additionalinfo", "notes"};
  static const HeaderNames keywordNames = {"keywords", "tags", "keyword"};

  ColumnMap map;
  map.assetID = headers.index(assetNames);
  map.fileName = headers.index(fileNames);
  map.title = headers.index(titleNames);
  map.date = headers.index(dateNames());
  map.license = headers.index(licenseNames);
  map.gross = headers.index(grossNames);
  map.net = headers.index(earningsNames());
  map.currency = headers.index(currencyNames);
  map.quantity = headers.index(quantityNames);
  map.status = headers.index(statusNames);
  map.reason = headers.index(reasonNames);
  map.keywords = headers.index(keywordNames);
  // If title and file name both point to column 2, the file name keeps it and the title is unset;
  // net wins over gross likewise. The first test skips unset fields, as two empty optionals
  // compare equal.
  if (map.title && map.title == map.fileName) map.title.reset();
  if (map.gross && map.gross == map.net) map.gross.reset();
  return map;
}

// Starting from an object makes an empty map {} and not null, which fromJson() would refuse.
json::Value ColumnMap::toJson() const {
  json::Value object = json::Value::object();
  for (const auto& [key, field] : kFields) {
    if (const Column& column = this->*field) object[key] = *column;
  }
  return object;
}

// Missing and null keys leave a field unset and unknown keys are ignored: {"net": 3, "gross":
// null} sets net alone. One bad value throws, so no partly read map is returned.
ColumnMap ColumnMap::fromJson(const json::Value& object) {
  if (!object.is_object()) throw invalidJson(object, "a column map must be an object");
  ColumnMap map;
  for (const auto& [key, field] : kFields) {
    const auto found = object.find(key);
    if (found != object.end() && !found->is_null()) map.*field = jsonInteger(*found);
  }
  return map;
}

}  // namespace tavimond
