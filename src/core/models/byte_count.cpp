/*
 * Turns a signed byte count into short text: the magnitude is divided by 1000 until its rounded
 * value fits a unit, then printed and trimmed.
 */
#include "core/models/byte_count.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace tavimond {

std::string byteCountText(std::int64_t bytes) {
  if (bytes == 0) return "Zero KB";
  const std::string sign = bytes < 0 ? "-" : "";
  // Converted before the sign is dropped, since negating the smallest int64 would overflow.
  const double magnitude = std::abs(static_cast<double>(bytes));
  if (magnitude < 1000) {
    return sign + std::to_string(static_cast<std::int64_t>(magnitude)) +
           (magnitude == 1 ? " byte" : " bytes");
  }
  struct Unit {
    const char* name;
    int decimals;
  };
  static constexpr std::array<Unit, 6> units{
      {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
  double value = magnitude / 1000;
  std::size_t unit = 0;
  // A value that rounds up to 1000 is shown in the next unit ("1 MB", not "1000 KB").
  while (unit + 1 < units.size()) {
    const double scale = std::pow(10.0, units[unit].decimals);
    // Rounds to the decimals printed below: 999950 bytes is 999.95 KB, rounds to 1000 and becomes
    // "1 MB".
    if (std::round(value * scale) / scale < 1000) break;
    value /= 1000;
    ++unit;
  }
  char number[32];
  std::snprintf(number, sizeof number, "%.*f", units[unit].decimals, value);
  std::string text = number;
  // Without a point the zeros count: "120" must not become "12".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return sign + text + " " + units[unit].name;
}

}  // namespace tavimond
