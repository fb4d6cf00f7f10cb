#include "core/keywords/agency_fit.hpp"

#include "core/keywords/keywords.hpp"

#include <algorithm>
#include <unordered_set>

namespace tavimond {

// Repeats are removed only by folding: the list is expected to be cleaned already, and an agency
// without plain keywords takes it as given.
AgencyFit Agency::fit(const std::vector<std::string>& keywords) const {
  AgencyFit result;
  result.agency = *this;

  if (plain) {
    std::unordered_set<std::string> seen;  // plain forms are ASCII: bytes compare as characters do
    for (const std::string& keyword : keywords) {
      std::string folded = Keywords::plain(keyword);
      if (folded != keyword) result.changed.push_back({keyword, folded});
      if (folded.empty()) {
        result.dropped.push_back(keyword);
      } else if (!seen.insert(folded).second) {
        result.merged.push_back(std::move(folded));
      } else {
        result.keywords.push_back(std::move(folded));
      }
    }
  } else {
    result.keywords = keywords;
  }

  const auto kept = static_cast<std::int64_t>(result.keywords.size());
  if (max && *max < kept) {
    const auto limit = static_cast<std::ptrdiff_t>(std::max<std::int64_t>(*max, 0));
    result.cut.assign(result.keywords.begin() + limit, result.keywords.end());
    result.keywords.resize(static_cast<std::size_t>(limit));
  }
  if (min) result.under = std::max<std::int64_t>(*min - static_cast<std::int64_t>(result.keywords.size()), 0);
  return result;
}

}  // namespace tavimond
