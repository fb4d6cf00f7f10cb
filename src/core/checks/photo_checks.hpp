#pragma once

// Measures one photo for what stock-agency reviewers reject (sharpness, clipping, horizon, visible
// text, faces, copy space, colour profile) and keeps a feature print from which near-duplicates are
// grouped. Only measures: which measurements become findings is CheckReport's. Stateless; every call
// runs on the caller's thread.

#include "core/checks/check_report.hpp"
#include "core/image/thumbnail.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tavimond::PhotoChecks {

using image::Bitmap;

// A grey copy, alive only during a run: one float per pixel, 0 (black) to 255 (white), row after row.
struct Gray {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<float> values;
};

// The same grey copy as it is made, one byte per pixel: a quarter of the memory, and measured faster
// with the very same results.
struct Gray8 {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<std::uint8_t> values;
};

// A rectangle normalised to the analysed image: 0 to 1 on both axes, origin at the lower-left corner.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// --- The run -------------------------------------------------------------------------------------

// Measures the photo at `path`. Throws PhotoFileError (unreadable) when it is not an image; never
// returns a partly built report.
CheckReport run(const std::filesystem::path& path);

// The longer side of the thumbnail whose sharpness is measured: half the photo's long side, at least
// 1024. Pixel sizes are 0 when the file does not say.
std::int64_t sharpnessThumbnailSize(std::int64_t pixelWidth, std::int64_t pixelHeight);

// --- Measurements on a grey copy -----------------------------------------------------------------

// Luma of each pixel. Throws PhotoFileError (unreadable, "image") when the bitmap does not hold
// width × height pixels.
Gray grayscale(const Bitmap& image);
Gray8 grayscale8(const Bitmap& image);

// Laplacian variance of the sharpest textured tiles (the 0.75 quantile over a 12 × 12 grid), in
// squared grey levels; 0 when it cannot be measured.
double sharpness(const Gray& gray);
double sharpness(const Gray8& gray);

struct Clipping {
  double shadows = 0;     // share of values at or below 1
  double highlights = 0;  // share of the other values at or above 254
};
Clipping clipping(const Gray& gray);
Clipping clipping(const Gray8& gray);

// --- Picture analysis ----------------------------------------------------------------------------

// Horizon, visible text, faces, copy space and feature print of `image`, written into `report`.
void vision(const Bitmap& image, CheckReport& report);
// The same, with the picture at a larger size in grey: the smallest faces of a wide picture, too few
// pixels in `image`, are looked for in it.
void vision(const Bitmap& image, const Gray8& larger, CheckReport& report);

// The side with room for a buyer's text around the union of the salient rectangles: "left",
// "right", "bottom" or "top" (ties to the earlier), when it leaves at least 0.35 of the image.
std::optional<std::string> copySpaceSide(std::span<const Rect> salient);

// --- Near-duplicates -----------------------------------------------------------------------------

// Two feature prints whose distance is under this count as the same picture.
inline constexpr float similarBelow = 0.6f;

// Distance between two stored feature prints; nullopt when either does not restore.
std::optional<float> distance(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

namespace detail {
// Groups of two or more input indices whose prints join (transitively) under the threshold. Prints
// that do not restore are left out.
std::vector<std::vector<std::size_t>> similarIndexGroups(
    std::span<const std::span<const std::uint8_t>> prints, float threshold);
}  // namespace detail

// Groups the identifiers whose pictures are nearly the same. Within a group identifiers keep their
// input order; the order of the groups is not defined.
template <typename Id, typename Bytes>
std::vector<std::vector<Id>> similarGroups(const std::vector<std::pair<Id, Bytes>>& items, float threshold) {
  std::vector<std::span<const std::uint8_t>> prints;
  prints.reserve(items.size());
  for (const auto& item : items) prints.emplace_back(item.second.data(), item.second.size());
  std::vector<std::vector<Id>> groups;
  for (const auto& indices : detail::similarIndexGroups(prints, threshold)) {
    auto& group = groups.emplace_back();
    for (std::size_t i : indices) group.push_back(items[i].first);
  }
  return groups;
}

}  // namespace tavimond::PhotoChecks
