#pragma once

// The texts of the photo editor and its check view, made from a record: counters, facts, the describe
// button, the people warning, the editorial line, near-duplicates and the copy-space hint.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/records/photo_record.hpp"

namespace tavimond::desktop {

// "71 of 70 characters"; red when over the limit.
struct CounterText {
  std::string text;
  bool over = false;
  static CounterText of(std::string_view value, std::size_t limit);
};

namespace editor {

inline constexpr std::size_t kTitleLimit = 70;
inline constexpr std::size_t kDescriptionLimit = 200;

// "6000 × 4000".
std::string pixelSize(const PhotoInfo& info);
// "Taken March 5, 2024", "Taken March 2024"; none without month and year, or for a month outside
// 1...12 (a hand-edited batch may hold one).
std::optional<std::string> takenLine(const PhotoRecord& record);
std::string describeTitle(PhotoRecord::Status status);
// The people warning shows while the checks have counted no face.
bool showsPeopleWarning(const PhotoRecord& record);
// The editorial line of place, day, month and year; empty when it cannot be built.
std::string editorialLine(const PhotoRecord& record);
bool lacksGpsPosition(const PhotoRecord& record);
// The preview's aspect ratio: width over height, each side at least 1.
double aspectRatio(const PhotoInfo& info);

// "3 similar photos in this batch. ..."
std::string similarLabel(std::size_t count);
// "Empty space on the left for a buyer's text."; none when there is no copy space or the keywords
// hold "copy space" exactly.
std::optional<std::string> copySpaceHint(const PhotoRecord& record);

}  // namespace editor
}  // namespace tavimond::desktop
