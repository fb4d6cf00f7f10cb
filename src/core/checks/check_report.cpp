/*
 * Holds a photo's check measurements, turns them into reviewer findings and converts them to and
 * from JSON. findings compares the measurements with fixed limits and the pixel size with the
 * agencies' minimums, and builds messages through percentText and sizeMessage. fromJson reads
 * through small helpers that throw DecodeError naming the offending key, so a caller gets a
 * complete report or an exception.
 */
#include "core/checks/check_report.hpp"

#include "core/json/base64.hpp"
#include "core/json/json_numbers.hpp"
#include "core/text/text.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

namespace tavimond {
namespace {

using Kind = CheckReport::Finding::Kind;

// share × 100 truncated toward zero; saturates instead of overflowing on a corrupt stored share.
std::string percentText(double share) {
  // Truncation never overstates: a share of 0.069 prints as 6. A product just under a whole number
  // drops too, so 0.29 prints as 28.
  double percent = std::trunc(share * 100.0);
  constexpr double limit = 9.2e18;
  // Written as a negation so that NaN, which fails every comparison, also ends at the limit. The
  // limit lies just inside the 64-bit range, which keeps the cast below defined.
  if (!(percent < limit)) percent = limit;
  if (percent < -limit) percent = -limit;
  return std::to_string(static_cast<std::int64_t>(percent));
}

// Lists the agencies whose minimum the photo misses, in table order, or returns an empty text when
// there is nothing to report.
std::string sizeMessage(std::int64_t pixelWidth, std::int64_t pixelHeight) {
  std::int64_t pixels = 0;
  // A product past 64 bits is far above every minimum.
  if (__builtin_mul_overflow(pixelWidth, pixelHeight, &pixels)) return {};
  double megapixels = static_cast<double>(pixels) / 1'000'000.0;
  // A zero side stops here; otherwise a photo of unknown size would be reported as too small for
  // the agencies.
  if (!(megapixels > 0)) return {};
  std::string names;
  for (const auto& row : CheckReport::minimumMegapixels) {
    // Compares the unrounded value, and a photo exactly at the minimum passes. Rounding is for the
    // message only: 1600 × 1200 pixels is 1.92 and prints as 1.9.
    if (megapixels < row.mp) {
      if (!names.empty()) names += ", ";
      names += row.agency;
    }
  }
  if (names.empty()) return {};
  char number[64];
  std::snprintf(number, sizeof number, "%.1f", megapixels);
  return std::string(number) + " megapixels: below the minimum at " + names + ".";
}

// --- Reading the stored form ---------------------------------------------------------------------

[[noreturn]] void fail(std::string_view key, std::string_view why) {
  throw CheckReport::DecodeError("check report: \"" + std::string(key) + "\" " + std::string(why));
}

// Treats a null value like a missing key. With `required` set it throws instead of returning a
// null pointer, which is why fromJson dereferences those results without a test.
const json::Value* member(const json::Value& object, std::string_view key, bool required) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (required) fail(key, "is missing");
    return nullptr;
  }
  return &*it;
}

double readDouble(const json::Value& v, std::string_view key) {
  if (!v.is_number()) fail(key, "is not a number");
  return v.get<double>();
}

std::int64_t readInteger(const json::Value& v, std::string_view key) {
  // A number written with a fraction part still counts when it is a whole number in range.
  const std::optional<std::int64_t> number = json::integerIn<std::int64_t>(v, json::WholeNumbers::accepted);
  if (!number) fail(key, "is not an integer in range");
  return *number;
}

std::string readString(const json::Value& v, std::string_view key) {
  if (!v.is_string()) fail(key, "is not text");
  return v.get<std::string>();
}

}  // namespace

std::string_view CheckReport::Finding::kindName(Kind kind) {
  switch (kind) {
    case Kind::soft: return "soft";
    case Kind::highlights: return "highlights";
    case Kind::shadows: return "shadows";
    case Kind::tilt: return "tilt";
    case Kind::text: return "text";
    case Kind::people: return "people";
    case Kind::profile: return "profile";
    case Kind::size: return "size";
  }
  return "soft";
}

const CheckReport& CheckReport::unchecked() {
  static const CheckReport report = [] {
    CheckReport r;
    // Far above softBelow, so findings() reports no softness. isUnchecked compares the whole
    // report with this one, so changing this number would make reports already stored for failed
    // checks look like real ones.
    r.sharpness = 1'000'000;
    return r;
  }();
  return report;
}

// Each test adds at most one finding. The limits themselves do not count: a sharpness of exactly
// 25 is not soft, and a highlight share of exactly 0.06 is not reported.
std::vector<CheckReport::Finding> CheckReport::findings(std::int64_t pixelWidth,
                                                        std::int64_t pixelHeight) const {
  std::vector<Finding> out;
  if (sharpness < softBelow) {
    out.push_back(
        {Kind::soft, "The sharpest part of this photo is soft. Agencies often refuse it for focus or blur."});
  }
  if (faces > 0) {
    out.push_back(
        {Kind::people, std::to_string(faces) + " face" + (faces == 1 ? "" : "s") +
                           ": commercial use needs a model release for each recognisable person, or "
                           "submit it as editorial."});
  }
  if (!text.empty()) {
    std::string joined;
    // Names the first four texts at most, to keep the message short; further ones are left out of
    // it.
    for (std::size_t i = 0; i < text.size() && i < 4; ++i) {
      if (i > 0) joined += ", ";
      joined += text[i];
    }
    out.push_back(
        {Kind::text, "Visible text: " + joined + ". Brand names and logos need editorial use or removal."});
  }
  if (clippedHighlights > highlightsAbove) {
    out.push_back({Kind::highlights, percentText(clippedHighlights) +
                                         "% of the photo is pure white. Reviewers flag blown highlights."});
  }
  if (clippedShadows > shadowsAbove) {
    out.push_back({Kind::shadows, percentText(clippedShadows) +
                                      "% of the photo is pure black. Reviewers flag crushed shadows."});
  }
  // Looks for "srgb" anywhere in the name, in either case, so "sRGB IEC61966-2.1" passes. A photo
  // without a profile name gets no finding.
  if (colorProfile && text::lowercased(*colorProfile).find("srgb") == std::string::npos) {
    out.push_back({Kind::profile, "The color profile is " + *colorProfile +
                                      ". Agencies expect sRGB; colors may shift on their site."});
  }
  if (std::string message = sizeMessage(pixelWidth, pixelHeight); !message.empty()) {
    out.push_back({Kind::size, std::move(message)});
  }
  return out;
}

json::Value CheckReport::toJson() const {
  json::Value o = json::Value::object();
  o["sharpness"] = sharpness;
  o["clippedHighlights"] = clippedHighlights;
  o["clippedShadows"] = clippedShadows;
  if (horizonDegrees) o["horizonDegrees"] = *horizonDegrees;
  if (horizonConfidence) o["horizonConfidence"] = *horizonConfidence;
  o["text"] = text;
  o["faces"] = faces;
  if (colorProfile) o["colorProfile"] = *colorProfile;
  if (copySpace) o["copySpace"] = *copySpace;
  if (featurePrint) o["featurePrint"] = json::base64Encode(*featurePrint);
  return o;
}

// Checks types but not ranges, so a share outside 0 to 1 is kept as stored; percentText copes with
// such values later.
CheckReport CheckReport::fromJson(const json::Value& object) {
  if (!object.is_object()) throw DecodeError("check report: not an object");
  CheckReport r;
  r.sharpness = readDouble(*member(object, "sharpness", true), "sharpness");
  r.clippedHighlights = readDouble(*member(object, "clippedHighlights", true), "clippedHighlights");
  r.clippedShadows = readDouble(*member(object, "clippedShadows", true), "clippedShadows");
  if (auto* v = member(object, "horizonDegrees", false)) r.horizonDegrees = readDouble(*v, "horizonDegrees");
  if (auto* v = member(object, "horizonConfidence", false))
    r.horizonConfidence = readDouble(*v, "horizonConfidence");
  const json::Value& texts = *member(object, "text", true);
  if (!texts.is_array()) fail("text", "is not a list");
  // A single item that is not text rejects the whole report.
  for (const auto& item : texts) r.text.push_back(readString(item, "text"));
  r.faces = readInteger(*member(object, "faces", true), "faces");
  if (auto* v = member(object, "colorProfile", false)) r.colorProfile = readString(*v, "colorProfile");
  if (auto* v = member(object, "copySpace", false)) r.copySpace = readString(*v, "copySpace");
  if (auto* v = member(object, "featurePrint", false)) {
    auto bytes = json::base64Decode(readString(*v, "featurePrint"));
    if (!bytes) fail("featurePrint", "is not Base64");
    r.featurePrint = std::move(*bytes);
  }
  return r;
}

}  // namespace tavimond
