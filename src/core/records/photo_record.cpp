/*
 * Builds a photo's record from what its file says, takes in suggestions, and converts the record
 * to and from its stored JSON. A record starts in the constructor, where the file's own words
 * become the working words, and apply later replaces those words with a suggestion's. toJson
 * repairs or drops values that JSON cannot hold, while fromJson is strict and throws at the first
 * bad field. A new field therefore has to be added to toJson, fromJson and the handwritten
 * operator==, or it is lost on reload or ignored in comparisons.
 */
#include "core/records/photo_record.hpp"

#include "core/json/byte_text.hpp"
#include "core/keywords/editorial_caption.hpp"
#include "core/places/place_finder.hpp"
#include "core/records/stored_json.hpp"
#include "core/text/text.hpp"

#include <array>
#include <cmath>
#include <set>

namespace tavimond {
namespace {

// The order must match the Status enumerators, because statusText indexes this table with the enum
// value and statusNamed casts the index back: edited is 3 and gives "edited". Changing a text
// makes records stored with the old one fail to decode.
constexpr std::array<std::string_view, 6> kStatusTexts{"new",    "fromFile", "described",
                                                       "edited", "saved",    "failed"};

// Trimmed of spaces and tabs (line breaks stay), blanks dropped, and each keyword once, compared
// without letter case; the first spelling met stays.
std::vector<std::string> cleanedFileKeywords(const std::vector<std::string>& keywords) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const auto& keyword : keywords) {
    std::string trimmed = text::trimWhitespace(keyword);
    if (trimmed.empty()) continue;
    // The key only serves the comparison; the trimmed spelling is what is kept. From " Sea ",
    // "sea" and "Sky" the result is "Sea", "Sky", because inserting the second "sea" key reports
    // that it is already there.
    if (seen.insert(text::canonicalKey(text::lowercased(trimmed))).second) kept.push_back(std::move(trimmed));
  }
  return kept;
}

// Compares position by position, so the same keywords in another order count as different.
bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!text::canonicallyEqual(a[i], b[i])) return false;
  }
  return true;
}

bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Both sides are known to be present or absent together here, so two absent texts are equal and
  // *b is read only when it exists.
  return !a || text::canonicallyEqual(*a, *b);
}

// Searches arrays and objects to any depth, so one NaN deep inside a report marks the whole
// report. Integers, texts, flags and null are never non-finite.
bool holdsNonFinite(const json::Value& value) {
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (holdsNonFinite(item)) return true;
    }
  }
  return false;
}

// JSON text must be Unicode: ill-formed UTF-8 (a Latin-1 file name, a broken metadata field) is
// stored with U+FFFD in place of the bad bytes rather than stopping the save.
void replaceIllFormedText(json::Value& value) {
  // Only values are repaired; object keys are left as they are.
  if (value.is_string()) {
    auto& s = value.get_ref<std::string&>();
    if (!text::isValidUtf8(s)) s = text::wellFormedUtf8(s);
  } else if (value.is_structured()) {
    for (auto& item : value) replaceIllFormedText(item);
  }
}

// Leaves out `key` of `object` when it holds a non-finite number.
void dropIfNonFinite(json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it != object.end() && holdsNonFinite(*it)) object.erase(it);
}

}  // namespace

// Members are initialised in the order the struct declares them, so info is filled before title,
// description and keywords read from it. They must read info and not fileInfo, which has been
// moved from by then.
PhotoRecord::PhotoRecord(const std::filesystem::path& file, PhotoInfo fileInfo,
                         std::optional<Place> givenPlace, const PlaceFinder& places)
    : id(Uuid::random()),
      path(file.string()),
      info(std::move(fileInfo)),
      title(info.title),
      description(info.description),
      keywords(cleanedFileKeywords(info.keywords)),
      place(std::move(givenPlace)) {
  if (info.captured) {
    day = info.captured->day;
    month = info.captured->month;
    year = info.captured->year;
  }
  // The keyword count is taken as read, before blanks and repeats go.
  status = !info.title.empty() && info.keywords.size() >= 5 ? Status::fromFile : Status::new_;
  const std::vector<EditorialCaption::CityRegion> readings = EditorialCaption::placeReadings(description);
  editorial = !readings.empty();
  // A given place wins and nothing is looked up. Otherwise the readings are tried in order until
  // one resolves. The editorial flag is already set by then, so a description with readings that
  // all fail to resolve still makes the record editorial, without a place.
  for (const auto& reading : readings) {
    if (place) break;
    place = places.resolve(reading.city, reading.region);
  }
}

void PhotoRecord::apply(const Suggestion& suggestion) {
  title = suggestion.title;
  description = suggestion.description;
  keywords = suggestion.keywords;
  // Both lists are equal after this, so no keyword counts as the user's own. Keywords that are to
  // survive a new caption must already be in the suggestion, since the old list is overwritten.
  modelKeywords = suggestion.keywords;
  removed = suggestion.removed;
  showsPeople = suggestion.showsPeople;
  status = Status::described;
  error.reset();
}

std::string PhotoRecord::editorialPrefix() const {
  // Month and year are dereferenced below and so must be present; the day is handed on as an
  // optional and may be missing.
  if (!place || !month || !year) return {};
  return EditorialCaption::prefix(place->name, place->editorialRegion(), day, *month, *year);
}

std::string PhotoRecord::filename() const { return std::filesystem::path(path).filename().string(); }

// The row carries only the file's name, without its folder. The editorial prefix is filled in
// whenever place, month and year are known, even when the editorial flag is false, so a reader of
// the row has to look at the flag too.
ExportItem PhotoRecord::exportItem(const std::vector<std::string>& defaultShutterstock,
                                   const std::vector<std::int64_t>& defaultDreamstime) const {
  return ExportItem{
      .filename = filename(),
      .title = title,
      .description = description,
      .keywords = keywords,
      .editorial = editorial,
      .editorialPrefix = editorialPrefix(),
      .shutterstockCategories = shutterstockCategories.empty() ? defaultShutterstock : shutterstockCategories,
      .dreamstimeCategories = dreamstimeCategories.empty() ? defaultDreamstime : dreamstimeCategories,
  };
}

// The id takes part, so two records made separately from the same file differ. Comparing has_value
// for modelKeywords first makes it right to dereference both sides in the last term.
bool PhotoRecord::operator==(const PhotoRecord& other) const {
  return id == other.id && text::canonicallyEqual(path, other.path) && info == other.info &&
         text::canonicallyEqual(title, other.title) &&
         text::canonicallyEqual(description, other.description) && sameTexts(keywords, other.keywords) &&
         removed == other.removed && showsPeople == other.showsPeople && editorial == other.editorial &&
         place == other.place && day == other.day && month == other.month && year == other.year &&
         status == other.status && sameOptionalText(error, other.error) &&
         sameTexts(shutterstockCategories, other.shutterstockCategories) &&
         dreamstimeCategories == other.dreamstimeCategories && checks == other.checks &&
         emptied == other.emptied && modelKeywords.has_value() == other.modelKeywords.has_value() &&
         (!modelKeywords || sameTexts(*modelKeywords, *other.modelKeywords));
}

// The index is not range-checked, so the value must be one of the enumerators.
std::string_view PhotoRecord::statusText(Status value) {
  return kStatusTexts[static_cast<std::size_t>(value)];
}

std::optional<PhotoRecord::Status> PhotoRecord::statusNamed(std::string_view text) {
  for (std::size_t i = 0; i < kStatusTexts.size(); ++i) {
    if (kStatusTexts[i] == text) return static_cast<Status>(i);
  }
  return std::nullopt;
}

json::Value PhotoRecord::toJson() const {
  // Made an array explicitly, because a default value would be null and fromJson refuses a null
  // "removed" when no keyword was taken out.
  json::Value removedList = json::Value::array();
  for (const auto& entry : removed) removedList.push_back(entry.toJson());
  json::Value object = {
      {"id", id.string()},
      {"info", tavimond::toJson(info)},
      {"title", title},
      {"description", description},
      {"keywords", keywords},
      {"removed", std::move(removedList)},
      {"showsPeople", showsPeople},
      {"editorial", editorial},
      {"status", std::string(statusText(status))},
      {"shutterstockCategories", shutterstockCategories},
      {"dreamstimeCategories", dreamstimeCategories},
  };
  if (place) object["place"] = place->toJson();
  if (day) object["day"] = *day;
  if (month) object["month"] = *month;
  if (year) object["year"] = *year;
  if (error) object["error"] = *error;
  if (checks) object["checks"] = checks->toJson();
  // Written only when a flag is set, so a record with nothing emptied has no such key and reads
  // back with all three false.
  if (emptied != Emptied{}) {
    json::Value fields = json::Value::array();
    if (emptied.title) fields.push_back("title");
    if (emptied.description) fields.push_back("description");
    if (emptied.keywords) fields.push_back("keywords");
    object["emptied"] = std::move(fields);
  }
  if (modelKeywords) object["modelKeywords"] = *modelKeywords;
  // A file name in another encoding: "path" shown with U+FFFD, "pathBytes" naming the file exactly.
  json::putByteText(object, "path", path);

  // Dropping goes from the inside out, so that as little as possible is lost. A NaN latitude
  // removes just that key and leaves the rest of "info" in place.
  dropIfNonFinite(object["info"], "latitude");
  dropIfNonFinite(object["info"], "longitude");
  // The check matters because indexing a missing key would insert a null "checks" into the stored
  // object.
  if (object.contains("checks")) {
    dropIfNonFinite(object["checks"], "horizonDegrees");
    dropIfNonFinite(object["checks"], "horizonConfidence");
  }
  // Runs after the two horizon fields had their chance to go alone: a NaN in horizonDegrees costs
  // only that field, while one anywhere else in the report removes the whole report.
  dropIfNonFinite(object, "checks");  // a bad measurement: the photo is checked again
  dropIfNonFinite(object, "place");
  // Comes last so that it reaches the texts of the nested parts and of the optional fields as
  // well.
  replaceIllFormedText(object);
  return object;
}

// Fills a default record field by field; a throw on the way discards it, so a caller never sees a
// half-read one.
PhotoRecord PhotoRecord::fromJson(const json::Value& object) {
  using namespace stored;
  PhotoRecord record;
  const auto id = Uuid::parse(requiredText(object, "id"));
  if (!id) throw invalid(object, "id is not a UUID");
  record.id = *id;
  // Called for its check alone: it throws unless "path" is present and a string. The value itself
  // comes from byteText below, which can give back the exact bytes.
  requiredText(object, "path");
  record.path = json::byteText(object, "path");
  record.info = photoInfoFromJson(required(object, "info"));
  record.title = requiredText(object, "title");
  record.description = requiredText(object, "description");
  record.keywords = requiredTexts(object, "keywords");
  for (const auto& entry : requiredArray(object, "removed"))
    record.removed.push_back(Suggestion::Removed::fromJson(entry));
  record.showsPeople = requiredFlag(object, "showsPeople");
  record.editorial = requiredFlag(object, "editorial");
  if (const auto* place = optional(object, "place")) record.place = Place::fromJson(*place);
  record.day = optionalInteger(object, "day");
  record.month = optionalInteger(object, "month");
  record.year = optionalInteger(object, "year");
  // A text outside the table is an error here rather than a default, so one unknown status makes
  // the record, and with it the batch, fail to decode.
  const auto status = statusNamed(requiredText(object, "status"));
  if (!status) throw invalid(object, "unknown status");
  record.status = *status;
  if (const auto* error = optional(object, "error")) record.error = error->get<std::string>();
  record.shutterstockCategories = requiredTexts(object, "shutterstockCategories");
  for (const auto& entry : requiredArray(object, "dreamstimeCategories"))
    record.dreamstimeCategories.push_back(integer(entry));
  if (const auto* checks = optional(object, "checks")) record.checks = CheckReport::fromJson(*checks);
  // Tested through optional first, since requiredArray would throw for a missing or null key.
  if (optional(object, "emptied") != nullptr) {
    for (const auto& field : requiredArray(object, "emptied")) {
      // An entry that is not a string matches none of the names and is passed over, as is an
      // unknown name. Each flag keeps a hit from an earlier entry, so ["title", 7, "keywords"]
      // sets title and keywords.
      const std::string name = field.is_string() ? field.get<std::string>() : std::string();
      record.emptied.title = record.emptied.title || name == "title";
      record.emptied.description = record.emptied.description || name == "description";
      record.emptied.keywords = record.emptied.keywords || name == "keywords";
    }
  }
  // Absence and an empty list stay distinct: no key means the model has not captioned the record,
  // while [] gives a present but empty list.
  if (optional(object, "modelKeywords") != nullptr)
    record.modelKeywords = requiredTexts(object, "modelKeywords");
  return record;
}

}  // namespace tavimond
