#include "core/photo/photo_info.hpp"

namespace tavimond {
namespace {

template <typename T>
std::optional<T> optionalField(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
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
  if (info.latitude) object["latitude"] = *info.latitude;
  if (info.longitude) object["longitude"] = *info.longitude;
  if (info.cameraMake) object["cameraMake"] = *info.cameraMake;
  return object;
}

PhotoInfo photoInfoFromJson(const json::Value& object) {
  PhotoInfo info;
  info.pixelWidth = object.at("pixelWidth").get<std::int64_t>();
  info.pixelHeight = object.at("pixelHeight").get<std::int64_t>();
  info.title = object.at("title").get<std::string>();
  info.description = object.at("description").get<std::string>();
  info.keywords = object.at("keywords").get<std::vector<std::string>>();
  if (auto captured = optionalField<json::Value>(object, "captured")) {
    info.captured = CaptureDate{captured->at("year").get<int>(), captured->at("month").get<int>(),
                                captured->at("day").get<int>()};
  }
  info.latitude = optionalField<double>(object, "latitude");
  info.longitude = optionalField<double>(object, "longitude");
  info.cameraMake = optionalField<std::string>(object, "cameraMake");
  return info;
}

}  // namespace tavimond
