#pragma once

// What a photo file says about itself, as read by PhotoFile::read.

#include "core/json/json_writer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavimond {

// A calendar day as the file gives it; no calendar check is made (31 February passes).
struct CaptureDate {
  int year = 0;
  int month = 0;
  int day = 0;
  bool operator==(const CaptureDate&) const = default;
};

struct PhotoInfo {
  std::int64_t pixelWidth = 0;  // of the first image; 0 when the file does not say
  std::int64_t pixelHeight = 0;
  std::optional<CaptureDate> captured;
  std::optional<double> latitude;   // degrees, negative south
  std::optional<double> longitude;  // degrees, negative west
  std::optional<std::string> cameraMake;
  std::string title;
  std::string description;
  std::vector<std::string> keywords;  // in file order

  bool hasGPS() const { return latitude.has_value() && longitude.has_value(); }
  bool operator==(const PhotoInfo&) const = default;
};

// The JSON object stored inside a photo record: absent optionals are left out; when read, a missing
// or null optional is absent, and a missing required key throws json::Value::exception.
json::Value toJson(const PhotoInfo& info);
PhotoInfo photoInfoFromJson(const json::Value& object);

}  // namespace tavimond
