/*
 * Finds the side of a picture with the most room beside everything salient. It measures from one
 * bounding box around all the rectangles, so a gap between two objects does not count.
 */
#include "core/checks/photo_checks.hpp"

#include <algorithm>
#include <array>

namespace tavimond::PhotoChecks {

std::optional<std::string> copySpaceSide(std::span<const Rect> salient) {
  if (salient.empty()) return std::nullopt;
  double minX = salient[0].x, minY = salient[0].y;
  double maxX = salient[0].x + salient[0].width, maxY = salient[0].y + salient[0].height;
  for (const Rect& r : salient.subspan(1)) {
    minX = std::min(minX, r.x);
    minY = std::min(minY, r.y);
    maxX = std::max(maxX, r.x + r.width);
    maxY = std::max(maxY, r.y + r.height);
  }
  const std::array<std::pair<const char*, double>, 4> rooms{{
      {"left", minX},
      {"right", 1 - maxX},
      {"bottom", minY},
      {"top", 1 - maxY},
  }};
  // Only a strictly larger room replaces the best, so ties go to the earlier side.
  auto best = rooms[0];
  for (const auto& room : rooms) {
    if (room.second > best.second) best = room;
  }
  // A box from 0.4 to 0.9 across and 0.2 to 0.9 up leaves 0.4 at the left, the largest room, and
  // gives "left".
  if (best.second >= 0.35) return std::string(best.first);
  return std::nullopt;
}

}  // namespace tavimond::PhotoChecks
