/*
 * Converts a PhotoInfo to a JSON object and back. The two functions mirror each other, so a field
 * added to one needs the same key in the other. On reading, whole numbers pass a range check,
 * optional fields pass a lookup that tolerates null, and the remaining keys are required.
 */
#include "core/photo/photo_info.hpp"

#include "core/json/json_numbers.hpp"

namespace tavimond {
namespace {

// Only an absent or null value gives nullopt; a value of the wrong type still throws from get.
template <typename T>
std::optional<T> optionalField(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

// A stored whole number that fits a T; anything else makes the stored form unreadable.
template <std::integral T>
T integerField(const json::Value& object, const char* key) {
  // A missing key throws here, before the range check, so both failures reach the caller as JSON
  // exceptions.
  const json::Value& value = object.at(key);
  const std::optional<T> number = json::integerIn<T>(value, json::WholeNumbers::accepted);
  if (!number)
    throw json::Value::other_error::create(501, std::string(key) + " is not a whole number in range", &value);
  return *number;
}

}  // namespace

json::Value toJson(const PhotoInfo& info) {
  json::Value object = {
      {"pixelWidth", info.pixelWidth},   {"pixelHeight", info.pixelHeight}, {"title", info.title},
      {"description", info.description}, {"keywords", info.keywords},
  };
  if (info.captured)
    object["captured"] = {
        {"year", info.captured->year}, {"month", info.captured->month}, {"day", info.captured->day}};
  // Each coordinate is stored on its own, so a record may hold one without the other.
  if (info.latitude) object["latitude"] = *info.latitude;
  if (info.longitude) object["longitude"] = *info.longitude;
  if (info.cameraMake) object["cameraMake"] = *info.cameraMake;
  return object;
}

PhotoInfo photoInfoFromJson(const json::Value& object) {
  PhotoInfo info;
  info.pixelWidth = integerField<std::int64_t>(object, "pixelWidth");
  info.pixelHeight = integerField<std::int64_t>(object, "pixelHeight");
  info.title = object.at("title").get<std::string>();
  info.description = object.at("description").get<std::string>();
  info.keywords = object.at("keywords").get<std::vector<std::string>>();
  // Once the object is present, its three parts are required: a year alone throws instead of
  // giving month 0.
  if (auto captured = optionalField<json::Value>(object, "captured")) {
    info.captured = CaptureDate{integerField<int>(*captured, "year"), integerField<int>(*captured, "month"),
                                integerField<int>(*captured, "day")};
  }
  info.latitude = optionalField<double>(object, "latitude");
  info.longitude = optionalField<double>(object, "longitude");
  info.cameraMake = optionalField<std::string>(object, "cameraMake");
  return info;
}

}  // namespace tavimond
