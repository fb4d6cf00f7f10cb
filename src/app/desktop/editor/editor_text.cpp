/*
 * Turns a photo record into the short texts and yes-or-no answers shown in the editor. The
 * functions keep no state and leave the record alone, so they can be called again on each refresh.
 * A line that cannot be built comes back as no value or, for the editorial line, as an empty
 * string, which the caller takes as the sign to hide it.
 */
#include "app/desktop/editor/editor_text.hpp"

#include <algorithm>

#include "core/keywords/editorial_caption.hpp"
#include "core/keywords/keywords.hpp"
#include "core/text/text.hpp"

namespace tavimond::desktop {

CounterText CounterText::of(std::string_view value, std::size_t limit) {
  const std::size_t count = text::characterCount(value);
  // A text exactly at the limit still passes: 70 of 70 is not over, 71 of 70 is.
  return {std::to_string(count) + " of " + std::to_string(limit) + " characters", count > limit};
}

namespace editor {

std::string pixelSize(const PhotoInfo& info) {
  return std::to_string(info.pixelWidth) + " \u00d7 " + std::to_string(info.pixelHeight);
}

std::optional<std::string> takenLine(const PhotoRecord& record) {
  if (!record.month || !record.year) return std::nullopt;
  const auto& months = Keywords::months();
  // Months count from 1 and the table from 0, so March, 3, reads months[2]; a 0 or 13 would read
  // outside it.
  if (*record.month < 1 || *record.month > static_cast<std::int64_t>(months.size())) return std::nullopt;
  std::string line = "Taken " + months[static_cast<std::size_t>(*record.month - 1)] + " ";
  if (record.day) line += std::to_string(*record.day) + ", ";
  return line + std::to_string(*record.year);
}

std::string describeTitle(PhotoRecord::Status status) {
  using S = PhotoRecord::Status;
  // Every other status, a failed one included, counts as a repeat.
  return status == S::new_ || status == S::fromFile ? "Describe This Photo" : "Describe Again";
}

bool showsPeopleWarning(const PhotoRecord& record) {
  // A record without check results is treated like one with no face counted.
  return record.showsPeople && (!record.checks || record.checks->faces == 0);
}

std::string editorialLine(const PhotoRecord& record) {
  // Only the day may be missing; it is handed on as it is.
  if (!record.place || !record.month || !record.year) return {};
  return EditorialCaption::prefix(record.place->name, record.place->editorialRegion(), record.day,
                                  *record.month, *record.year);
}

bool lacksGpsPosition(const PhotoRecord& record) { return !record.info.latitude || !record.info.longitude; }

double aspectRatio(const PhotoInfo& info) {
  // A size of 0 by 0 gives 1.0 instead of dividing by zero; 6000 by 4000 gives 1.5.
  return static_cast<double>(std::max<std::int64_t>(info.pixelWidth, 1)) /
         static_cast<double>(std::max<std::int64_t>(info.pixelHeight, 1));
}

std::string similarLabel(std::size_t count) {
  return std::to_string(count) + " similar photo" + (count == 1 ? "" : "s") +
         " in this batch. Agencies refuse near-duplicates; submit the best one.";
}

std::optional<std::string> copySpaceHint(const PhotoRecord& record) {
  if (!record.checks || !record.checks->copySpace) return std::nullopt;
  if (std::find(record.keywords.begin(), record.keywords.end(), "copy space") != record.keywords.end())
    return std::nullopt;
  return "Empty space on the " + *record.checks->copySpace + " for a buyer's text.";
}

}  // namespace editor
}  // namespace tavimond::desktop
