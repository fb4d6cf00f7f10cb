/*
 * Plain functions from values to values behind the keyword and place views. The list edits work on
 * copies and hand back a new list, so a caller has to store the result for anything to change. The
 * other functions turn agency limits, removed entries and places into text or short lists ready to
 * show. No state is kept between calls, so they can be called in any order.
 */
#include "app/desktop/editor/keyword_rules.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/agencies/agency.hpp"
#include "core/keywords/agency_fit.hpp"
#include "core/keywords/keywords.hpp"
#include "core/text/text.hpp"

namespace tavimond::desktop::keywords {

std::optional<std::vector<std::string>> reordered(const std::vector<std::string>& list,
                                                  std::string_view dragged, std::string_view target) {
  // The first match counts for both names. A keyword dropped on itself gives i equal to j and the
  // list comes back unchanged.
  const auto from = std::find(list.begin(), list.end(), dragged);
  const auto onto = std::find(list.begin(), list.end(), target);
  if (from == list.end() || onto == list.end()) return std::nullopt;
  const auto i = static_cast<std::size_t>(from - list.begin());
  const auto j = static_cast<std::size_t>(onto - list.begin());
  // The destination offset, counted before the keyword is taken out, is j + 1 when moving down and j
  // when moving up; once it is out, both are position j.
  std::vector<std::string> result = list;
  // For {a, b, c, d}, a onto c has i = 0 and j = 2: erasing leaves {b, c, d}, inserting at 2 gives
  // {b, c, a, d}. For d onto b, i = 3 and j = 1 give {a, d, b, c}. After the erase j is at most
  // the new size, so the insert position is valid even for the last target.
  std::string moving = std::move(result[i]);
  result.erase(result.begin() + static_cast<std::ptrdiff_t>(i));
  result.insert(result.begin() + static_cast<std::ptrdiff_t>(j), std::move(moving));
  return result;
}

std::vector<std::string> added(std::vector<std::string> list, std::string_view entry) {
  for (auto& piece : Keywords::split(entry)) {
    // Only the list's side is lower-cased: a "Lyon" already there blocks the piece "lyon" and
    // keeps its own spelling.
    const bool present = std::any_of(list.begin(), list.end(), [&](const std::string& keyword) {
      return text::lowercased(keyword) == piece;
    });
    if (!present) list.push_back(std::move(piece));
  }
  return list;
}

std::vector<std::string> removed(std::vector<std::string> list, std::string_view keyword) {
  std::erase(list, keyword);
  return list;
}

std::vector<FitLine> fitLines(const std::vector<std::string>& keywords) {
  std::vector<FitLine> lines;
  for (const auto& agency : Agency::all()) {
    if (!agency.max) continue;
    const AgencyFit fit = agency.fit(keywords);
    // A shortage is reported before a cut, so an agency with both shows only how many are missing.
    // The fitting line counts the keywords the fit returned, not those passed in.
    if (fit.under >= 1) {
      lines.push_back({agency.name + ": " + std::to_string(fit.under) + " more", false});
    } else if (!fit.cut.empty()) {
      lines.push_back({agency.name + ": " + std::to_string(fit.cut.size()) + " cut", false});
    } else {
      lines.push_back({agency.name + " " + std::to_string(fit.keywords.size()), true});
    }
  }
  return lines;
}

std::vector<Suggestion::Removed> uniqueRemoved(const std::vector<Suggestion::Removed>& removed) {
  std::unordered_set<std::string> seen;
  std::vector<Suggestion::Removed> result;
  for (const auto& entry : removed)
    if (seen.insert(entry.keyword).second) result.push_back(entry);
  return result;
}

std::string removedLabel(std::size_t count) {
  return "Tavimond removed " + std::to_string(count) + " of the model's keywords";
}

std::string placeText(const Place& place) {
  std::string result = place.name + ", " + place.editorialRegion();
  // The unrounded distance is tested: 0.3 still gets the text, as 0 km, and 2.5 reads 3 km.
  if (place.distanceKm > 0)
    result += " (" + std::to_string(static_cast<long long>(std::round(place.distanceKm))) +
              " km from the GPS position)";
  return result;
}

std::string placeChoice(const Place& place) {
  return place.name + ", " + (place.region.empty() ? "" : place.region + ", ") + place.country;
}

}  // namespace tavimond::desktop::keywords
