// Acceptance rates per agency, and photos worth offering to agencies that accepted similar ones.

#include <algorithm>
#include <limits>
#include <numeric>
#include <string_view>
#include <tuple>

#include "core/portfolio/insights/insights.hpp"
#include "core/portfolio/insights/internal/idea_search.hpp"
#include "core/portfolio/insights/internal/keyword_table.hpp"
#include "core/portfolio/insights/internal/ranked_sets.hpp"
#include "core/portfolio/insights/internal/similar_sets.hpp"
#include "core/portfolio/insights/internal/text_ids.hpp"
#include "core/text/ascii.hpp"
#include "core/text/text.hpp"

namespace tavimond {

// Decided submissions alone count: 3 accepted, 1 rejected and 6 pending give 3 / 4 = 0.75. Without
// a decision there is no rate, which callers must tell apart from a rate of 0.
std::optional<double> Insights::AgencyAcceptance::rate() const {
  if (decided() == 0) return std::nullopt;
  return static_cast<double>(accepted) / static_cast<double>(decided());
}

std::vector<Insights::AgencyAcceptance> Insights::acceptanceRates() const {
  portfolio::AgencyIDs agencies;
  std::vector<AgencyAcceptance> records;
  for (const Submission& submission : snapshot_.submissions) {
    const std::uint32_t id = agencies.id(submission.agency);
    // Relies on new agencies being numbered 0, 1, 2 and so on as they are met: an id equal to the
    // size is a new group, and its record takes the spelling of this submission.
    if (id == records.size()) records.push_back(AgencyAcceptance{.agency = submission.agency});
    AgencyAcceptance& record = records[id];
    switch (submission.status) {
      case SubmissionStatus::submitted: ++record.submitted; break;
      case SubmissionStatus::accepted: ++record.accepted; break;
      case SubmissionStatus::rejected: ++record.rejected; break;
      case SubmissionStatus::pending: ++record.pending; break;
      case SubmissionStatus::removed: ++record.removed; break;
    }
  }
  // From here on a record's place is no longer its agency id, so neverSubmitted looks the id up
  // again by name.
  std::stable_sort(records.begin(), records.end(), [](const AgencyAcceptance& a, const AgencyAcceptance& b) {
    return text::codePointLess(a.agency, b.agency);
  });
  return records;
}

namespace {

// Every photo's cleaned keywords, in snapshot order, as ranks: keywords on fewer photos first.
portfolio::RankedSets rankedKeywords(const std::vector<PortfolioPhoto>& photos) {
  // The sets lie end to end in `ranks`, set n from starts[n] to starts[n + 1]. A photo without
  // keywords still gets its empty set, which keeps set n the set of photo n. Until the renumbering
  // below, `ranks` holds the table's numbers.
  portfolio::KeywordTable table;
  portfolio::RankedSets sets;
  std::vector<std::uint32_t> numbers;
  for (const PortfolioPhoto& photo : photos) {
    table.clean(photo, numbers);
    sets.ranks.insert(sets.ranks.end(), numbers.begin(), numbers.end());
    sets.starts.push_back(sets.ranks.size());
  }
  std::vector<std::uint32_t> photosWith(table.size(), 0);
  for (const std::uint32_t number : sets.ranks) ++photosWith[number];
  std::vector<std::uint32_t> order(table.size());
  std::iota(order.begin(), order.end(), 0u);
  // Keywords on as many photos go in a scrambled order: numbered as first met, the first photos' keywords
  // would come first in most sets and be looked up for most searches.
  const auto scrambled = [](std::uint32_t number) { return number * 2654435761u; };
  // The product wraps at 32 bits, and as the multiplier is odd, different numbers never give the
  // same product. Ties are therefore fully settled and the order is the same on each run.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (photosWith[a] != photosWith[b]) return photosWith[a] < photosWith[b];
    return scrambled(a) < scrambled(b);
  });
  // The inverse of `order`. Keywords 0, 1, 2 on 5, 1, 3 photos give the order 1, 2, 0 and so the
  // ranks 2, 0, 1.
  std::vector<std::uint32_t> rankOf(table.size());
  for (std::uint32_t rank = 0; rank < order.size(); ++rank) rankOf[order[rank]] = rank;
  for (std::uint32_t& number : sets.ranks) number = rankOf[number];
  sets.fingerprints.reserve(sets.size());
  for (std::size_t n = 0; n < sets.size(); ++n) {
    // Renumbering left each set in its keywords' old order. Sorted by rank, a set starts with its
    // rarest keyword, and equal sets become equal sequences, which acceptedSets depends on.
    std::sort(sets.ranks.begin() + static_cast<std::ptrdiff_t>(sets.starts[n]),
              sets.ranks.begin() + static_cast<std::ptrdiff_t>(sets.starts[n + 1]));
    sets.fingerprints.push_back(portfolio::RankedSets::fingerprint(sets[n]));
  }
  sets.rankCount = table.size();
  return sets;
}

// Submissions by agency group: the photos offered there (any status) and those accepted.
struct AgencyGroup {
  std::vector<std::uint32_t> offered;  // positions of the first photos with their ids
  std::vector<std::int64_t> accepted;  // in submission order
};
// Groups are indexed by the ids that `agencies` hands out, so the caller must use the same object
// to find a group again. Offers of photos not in the snapshot are dropped here; accepted ids are
// kept as they are and filtered in acceptedSets.
std::vector<AgencyGroup> agencyGroups(const std::vector<Submission>& submissions,
                                      const std::unordered_map<std::int64_t, std::uint32_t>& positionOf,
                                      portfolio::AgencyIDs& agencies) {
  std::vector<AgencyGroup> groups;
  for (const Submission& submission : submissions) {
    const std::uint32_t id = agencies.id(submission.agency);
    if (id >= groups.size()) groups.resize(id + 1);
    if (const auto at = positionOf.find(submission.photoID); at != positionOf.end())
      groups[id].offered.push_back(at->second);
    if (submission.status == SubmissionStatus::accepted) groups[id].accepted.push_back(submission.photoID);
  }
  return groups;
}

// The photos an agency accepted that have keywords. Of photos with equal keyword sets only the one with
// the smallest id is kept: it is the one an idea names, whatever the photo offered.
std::vector<portfolio::SimilarSets::Member> acceptedSets(
    const AgencyGroup& group, const portfolio::RankedSets& sets,
    const std::unordered_map<std::int64_t, std::uint32_t>& positionOf) {
  std::vector<portfolio::SimilarSets::Member> accepted;
  for (const std::int64_t photoID : group.accepted) {
    const auto at = positionOf.find(photoID);
    // A set without keywords has nothing in common with another, so it could not support an idea.
    if (at != positionOf.end() && !sets[at->second].empty()) accepted.push_back({at->second, photoID});
  }
  // Equal sets side by side, the smallest id first; of each run the first stays.
  const auto before = [&sets](const portfolio::SimilarSets::Member& a,
                              const portfolio::SimilarSets::Member& b) {
    const auto x = sets[a.set], y = sets[b.set];
    if (std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end())) return true;
    if (std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end())) return false;
    return a.photoID < b.photoID;
  };
  // Photos 9, 4 and 6 with the sets {2,5}, {2,5} and {2,7} sort as 4, 9, 6, and 4 and 6 stay. A
  // photo accepted more than once also shrinks to one entry.
  std::sort(accepted.begin(), accepted.end(), before);
  accepted.erase(std::unique(accepted.begin(), accepted.end(),
                             [&sets](const auto& a, const auto& b) {
                               const auto x = sets[a.set], y = sets[b.set];
                               return std::equal(x.begin(), x.end(), y.begin(), y.end());
                             }),
                 accepted.end());
  return accepted;
}

}  // namespace

// Ranks the keywords, groups the submissions by agency, keeps the agencies that decided enough and
// accept often enough, and has bestIdeas compare their accepted photos with those never offered
// there. The ideas keep the order bestIdeas returns.
std::vector<Insights::CrossSubmitIdea> Insights::neverSubmitted(double minSimilarity, std::int64_t minDecided,
                                                                double minRate, std::int64_t limit) const {
  // No similarity passes 1.
  if (limit <= 0 || minSimilarity > 1) return {};
  const std::vector<PortfolioPhoto>& photos = snapshot_.photos;
  const portfolio::RankedSets sets = rankedKeywords(photos);
  // Photos by the position of the first photo with their id.
  std::unordered_map<std::int64_t, std::uint32_t> positionOf;
  // Ids 7, 8, 7 give 0, 1, 0, as try_emplace keeps the first position. An offer of one photo thus
  // rules out the others with its id.
  std::vector<std::uint32_t> firstOf(photos.size());
  for (std::uint32_t p = 0; p < photos.size(); ++p)
    firstOf[p] = positionOf.try_emplace(photos[p].id, p).first->second;
  portfolio::AgencyIDs agencies;
  const std::vector<AgencyGroup> groups = agencyGroups(snapshot_.submissions, positionOf, agencies);
  const std::vector<AgencyAcceptance> records = acceptanceRates();
  std::vector<portfolio::IdeaAgency> qualified;
  for (const AgencyAcceptance& record : records) {
    const std::optional<double> rate = record.rate();
    // At least one decision is needed even when minDecided is 0 or negative, and one acceptance
    // even when minRate is 0. With minDecided 5, an agency with 3 accepted and 1 rejected is
    // passed over despite its rate of 0.75.
    if (record.decided() < std::max<std::int64_t>(minDecided, 1) || !rate || *rate < minRate ||
        record.accepted < 1) {
      continue;
    }
    // The name comes from a submission that agencyGroups has already numbered, so this finds an
    // existing id and the index stays in range.
    const AgencyGroup& group = groups[agencies.id(record.agency)];
    std::vector<portfolio::SimilarSets::Member> accepted = acceptedSets(group, sets, positionOf);
    if (!accepted.empty()) qualified.push_back({record.agency, *rate, group.offered, std::move(accepted)});
  }

  // `limit` is above 0 by now, so the cast to unsigned keeps its value.
  const portfolio::IdeaSearch search{.photos = photos,
                                     .sets = sets,
                                     .firstOf = firstOf,
                                     .agencies = qualified,
                                     .least = minSimilarity,
                                     .limit = static_cast<std::uint64_t>(limit)};
  std::vector<CrossSubmitIdea> ideas;
  for (const portfolio::FoundIdea& idea : portfolio::bestIdeas(search)) {
    // An idea carries the id of the similar photo, but positions for the offered photo and the
    // agency, which index `photos` and `qualified`; neither may be reordered between the search
    // and this loop.
    const PortfolioPhoto* similarTo = photo(idea.similarTo);
    ideas.push_back(CrossSubmitIdea{.photoID = photos[idea.position].id,
                                    .fileName = photos[idea.position].fileName,
                                    .agency = qualified[idea.agency].name,
                                    .similarity = idea.similarity,
                                    .similarTo = similarTo ? similarTo->fileName : std::string(),
                                    .agencyRate = qualified[idea.agency].rate});
  }
  return ideas;
}

}  // namespace tavimond
