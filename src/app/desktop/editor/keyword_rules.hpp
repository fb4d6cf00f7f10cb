#pragma once

// The rules behind the keyword views, as plain functions of values: reordering by dropping one chip
// on another, adding typed entries, removing a chip, the agency fit line, the removed keywords and
// "Put Back", and the texts of a place.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/places/place.hpp"
#include "core/records/photo_record.hpp"

namespace tavimond::desktop::keywords {

// The list after `dragged` was dropped on `target`: the dragged keyword takes the target's position and
// those between shift by one. None when either is not in the list (the drop is refused).
std::optional<std::vector<std::string>> reordered(const std::vector<std::string>& list,
                                                  std::string_view dragged, std::string_view target);

// The list after the entry was added: the entry split and normalized, each piece appended unless a
// keyword of the list, lower-cased, equals it (the list read again for each piece).
std::vector<std::string> added(std::vector<std::string> list, std::string_view entry);

// The list without every keyword written exactly as `keyword`.
std::vector<std::string> removed(std::vector<std::string> list, std::string_view keyword);

// One line of the agency fit row.
struct FitLine {
  std::string text;   // "Shutterstock: 3 more", "Adobe Stock: 6 cut", "Alamy 24"
  bool fits = false;  // the check mark in the secondary colour; else the orange warning
};
// One line per agency with a keyword maximum, in table order.
std::vector<FitLine> fitLines(const std::vector<std::string>& keywords);

// The removed entries, the first of each keyword text only.
std::vector<Suggestion::Removed> uniqueRemoved(const std::vector<Suggestion::Removed>& removed);
// "Tavimond removed 2 of the model's keywords".
std::string removedLabel(std::size_t count);

// "Lyon, France (3 km from the GPS position)": the distance only when above 0, halves away from zero.
std::string placeText(const Place& place);
// "Lyon, Auvergne-Rhône-Alpes, France", or "Name, Country" without a region.
std::string placeChoice(const Place& place);

}  // namespace tavimond::desktop::keywords
