#pragma once

// The measurements of one photo's submission check, stored with its record in the batch file, and the
// findings a stock-agency reviewer would flag. Findings are never stored: callers compute them afresh
// from the report and the photo's pixel size.

#include "core/agencies/minimum_sizes.hpp"
#include "core/base/error.hpp"
#include "core/json/json_writer.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond {

struct CheckReport {
  struct Finding {
    // Declaration order matters to nobody: findings come in the fixed order of findings().
    enum class Kind { soft, highlights, shadows, tilt, text, people, profile, size };

    Kind kind = Kind::soft;
    std::string message;

    // The kind's text; a report's findings hold each kind at most once, so views key rows by it.
    std::string_view id() const { return kindName(kind); }
    static std::string_view kindName(Kind kind);

    bool operator==(const Finding&) const = default;
  };

  using MinimumSize = agencies::MinimumSize;

  // Thrown when a stored report lacks a required key or holds a value of the wrong type.
  class DecodeError : public Error {
   public:
    explicit DecodeError(const std::string& message) : Error(ErrorKind::damaged, message) {}
  };

  static constexpr double softBelow = 25.0;
  static constexpr double highlightsAbove = 0.06;
  static constexpr double shadowsAbove = 0.15;
  // In the order the size finding names them.
  static constexpr const auto& minimumMegapixels = agencies::kMinimumMegapixels;

  double sharpness = 0;          // squared grey levels on the 0..255 scale; higher is sharper
  double clippedHighlights = 0;  // share of pure-white pixels, 0..1
  double clippedShadows = 0;     // share of pure-black pixels, 0..1
  std::optional<double> horizonDegrees;
  std::optional<double> horizonConfidence;
  std::vector<std::string> text;  // texts read in the picture, in the detector's order
  std::int64_t faces = 0;
  std::optional<std::string> colorProfile;
  std::optional<std::string> copySpace;  // "left", "right", "bottom" or "top"
  std::optional<std::vector<std::uint8_t>> featurePrint;

  // The report stored for a photo whose check failed: never soft, nothing measured.
  static const CheckReport& unchecked();
  // True for the report of a failed check: views show it as not checked, never as all clear.
  bool isUnchecked() const { return *this == unchecked(); }

  // Pixel sizes are 0 when the file does not say; a 0 size gives no size finding.
  std::vector<Finding> findings(std::int64_t pixelWidth, std::int64_t pixelHeight) const;

  // The stored form: empty optionals are left out; featurePrint is standard Base64.
  json::Value toJson() const;
  // Accepts keys in any order, ignores unknown keys, reads null as an empty optional.
  static CheckReport fromJson(const json::Value& object);

  bool operator==(const CheckReport&) const = default;
};

}  // namespace tavimond
