#pragma once

// The search behind Insights::neverSubmitted: for every agency given and every photo with at least two
// keywords never offered to it, the accepted photo most similar to it (SimilarSets), and of these ideas
// the `limit` best: best first by similarity, then by agency, then by file name (code point order of the
// composed texts), then in the order found (agencies in the order given, photos in snapshot order).
//
// The photos are searched in ranges, on several threads when there are many; the ideas each thread
// keeps raise the floor of all. What is found does not depend on how the work was shared.

#include <cstdint>
#include <string>
#include <vector>

#include "core/portfolio/insights/internal/ranked_sets.hpp"
#include "core/portfolio/insights/internal/similar_sets.hpp"
#include "core/portfolio/store/portfolio_rows.hpp"

namespace tavimond::portfolio {

struct IdeaAgency {
  std::string name;  // as written
  double rate = 0;
  std::vector<std::uint32_t> offered;         // positions of the photos submitted there, any status
  std::vector<SimilarSets::Member> accepted;  // photos with keywords, equal keyword sets once
};

struct IdeaSearch {
  const std::vector<PortfolioPhoto>& photos;
  const RankedSets& sets;                     // by photo position
  const std::vector<std::uint32_t>& firstOf;  // photo position to the first position with its id
  const std::vector<IdeaAgency>& agencies;
  double least = 0;  // the least similarity of an idea
  std::uint64_t limit = 0;
};

struct FoundIdea {
  double similarity = 0;
  std::uint64_t shared = 0, joined = 0;  // the similarity as a fraction
  std::size_t agency = 0;                // in IdeaSearch::agencies
  std::string name;                      // the file name, composed
  std::uint64_t found = 0;
  std::uint32_t position = 0;  // of the photo
  std::int64_t similarTo = 0;  // the accepted photo's id
};

// Best first, at most `limit`.
std::vector<FoundIdea> bestIdeas(const IdeaSearch& search);

}  // namespace tavimond::portfolio
