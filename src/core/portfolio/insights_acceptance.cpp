// Acceptance rates per agency, and photos worth offering to agencies that accepted similar ones.

#include <algorithm>
#include <limits>
#include <numeric>
#include <string_view>
#include <tuple>

#include "core/portfolio/insights.hpp"
#include "core/portfolio/internal/keyword_table.hpp"
#include "core/portfolio/internal/ranked_sets.hpp"
#include "core/portfolio/internal/similar_sets.hpp"
#include "core/portfolio/internal/similarity_floor.hpp"
#include "core/portfolio/internal/text_ids.hpp"
#include "core/text/ascii.hpp"
#include "core/text/text.hpp"

namespace tavimond {

std::optional<double> Insights::AgencyAcceptance::rate() const {
  if (decided() == 0) return std::nullopt;
  return static_cast<double>(accepted) / static_cast<double>(decided());
}

std::vector<Insights::AgencyAcceptance> Insights::acceptanceRates() const {
  portfolio::AgencyIDs agencies;
  std::vector<AgencyAcceptance> records;
  for (const Submission& submission : snapshot_.submissions) {
    const std::uint32_t id = agencies.id(submission.agency);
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
  std::stable_sort(records.begin(), records.end(), [](const AgencyAcceptance& a, const AgencyAcceptance& b) {
    return text::codePointLess(a.agency, b.agency);
  });
  return records;
}

namespace {

// Every photo's cleaned keywords, in snapshot order, as ranks: keywords on fewer photos first.
portfolio::RankedSets rankedKeywords(const std::vector<PortfolioPhoto>& photos) {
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
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (photosWith[a] != photosWith[b]) return photosWith[a] < photosWith[b];
    return scrambled(a) < scrambled(b);
  });
  std::vector<std::uint32_t> rankOf(table.size());
  for (std::uint32_t rank = 0; rank < order.size(); ++rank) rankOf[order[rank]] = rank;
  for (std::uint32_t& number : sets.ranks) number = rankOf[number];
  sets.fingerprints.reserve(sets.size());
  for (std::size_t n = 0; n < sets.size(); ++n) {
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

// The texts ideas are ordered by: composed, so that canonically equivalent names sort alike.
std::string composed(const std::string& text) { return text::isAscii(text) ? text : text::nfc(text); }

// The best ideas found so far, at most `limit`: best first by similarity, then by agency, then by
// file name (code point order of the composed texts), then in the order found. Once there are `limit`,
// they are a heap with the worst at the front.
class BestIdeas {
 public:
  struct Idea {
    double similarity = 0;
    std::uint64_t shared = 0, joined = 0;  // the similarity as a fraction
    std::size_t agency = 0;                // which of the agencies' keys
    std::string name;                      // the file name, composed
    std::uint64_t found = 0;
    std::uint32_t position = 0;  // of the photo in the snapshot
    std::int64_t similarTo = 0;
    double rate = 0;
  };

  explicit BestIdeas(std::uint64_t limit) : limit_(limit) {}

  std::size_t addAgency(const std::string& agency) {
    written_.push_back(agency);
    agencies_.push_back(composed(agency));
    return agencies_.size() - 1;
  }
  const std::string& agency(std::size_t n) const { return written_[n]; }
  // The least any idea must reach to be kept.
  portfolio::SimilarityFloor floor(double least) const {
    portfolio::SimilarityFloor floor{.least = least};
    if (heap_.size() < limit_) return floor;
    floor.shared = heap_.front().shared, floor.joined = heap_.front().joined;
    return floor;
  }
  // The least an idea of that agency and composed file name must reach to be kept.
  portfolio::SimilarityFloor floor(double least, std::size_t agency, std::string_view name) const {
    portfolio::SimilarityFloor floor = this->floor(least);
    // Found later, an idea as similar as the worst comes after it unless its texts come first.
    if (floor.joined != 0) {
      const Idea& worst = heap_.front();
      floor.strict = !textsBefore(agency, name, worst.agency, worst.name);
    }
    return floor;
  }
  // `idea` without its name, which is made only when the idea is kept. The ideas become a heap once
  // there are `limit` of them.
  void offer(Idea idea, std::string_view name) {
    const auto before = [this](const Idea& a, const Idea& b) { return ranksBefore(a, b); };
    if (heap_.size() < limit_) {
      idea.name = name;
      heap_.push_back(std::move(idea));
      if (heap_.size() == limit_) std::make_heap(heap_.begin(), heap_.end(), before);
      return;
    }
    const Idea& worst = heap_.front();
    if (idea.similarity < worst.similarity) return;
    if (idea.similarity == worst.similarity && !textsBefore(idea.agency, name, worst.agency, worst.name))
      return;
    std::pop_heap(heap_.begin(), heap_.end(), before);
    idea.name = name;
    heap_.back() = std::move(idea);
    std::push_heap(heap_.begin(), heap_.end(), before);
  }
  // Best first; the ideas are gone. Sorted by position: an idea is large to move.
  std::vector<Idea> take() {
    std::vector<std::uint32_t> order(heap_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [this](std::uint32_t a, std::uint32_t b) { return ranksBefore(heap_[a], heap_[b]); });
    std::vector<Idea> ideas;
    ideas.reserve(order.size());
    for (const std::uint32_t i : order) ideas.push_back(std::move(heap_[i]));
    heap_.clear();
    return ideas;
  }

 private:
  bool textsBefore(std::size_t agency, std::string_view name, std::size_t otherAgency,
                   std::string_view otherName) const {
    if (agency != otherAgency && agencies_[agency] != agencies_[otherAgency])
      return agencies_[agency] < agencies_[otherAgency];
    return name < otherName;
  }
  bool ranksBefore(const Idea& a, const Idea& b) const {
    if (a.similarity != b.similarity) return a.similarity > b.similarity;
    if (textsBefore(a.agency, a.name, b.agency, b.name)) return true;
    if (textsBefore(b.agency, b.name, a.agency, a.name)) return false;
    return a.found < b.found;
  }

  std::uint64_t limit_;
  std::vector<std::string> written_{};
  std::vector<std::string> agencies_{};  // composed
  std::vector<Idea> heap_{};
};

// An agency that may be offered photos, with the photos it accepted that have keywords. Of accepted
// photos with equal keyword sets only the one with the smallest id is kept: it is the one an idea
// names, whatever the photo offered.
struct QualifiedAgency {
  const Insights::AgencyAcceptance* record = nullptr;
  double rate = 0;
  const AgencyGroup* group = nullptr;
  std::vector<portfolio::SimilarSets::Member> accepted;
};

std::vector<portfolio::SimilarSets::Member> acceptedSets(
    const AgencyGroup& group, const portfolio::RankedSets& sets,
    const std::unordered_map<std::int64_t, std::uint32_t>& positionOf) {
  std::vector<portfolio::SimilarSets::Member> accepted;
  for (const std::int64_t photoID : group.accepted) {
    const auto at = positionOf.find(photoID);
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

std::vector<Insights::CrossSubmitIdea> Insights::neverSubmitted(double minSimilarity, std::int64_t minDecided,
                                                                double minRate, std::int64_t limit) const {
  // No similarity passes 1.
  if (limit <= 0 || minSimilarity > 1) return {};
  const std::vector<PortfolioPhoto>& photos = snapshot_.photos;
  const portfolio::RankedSets sets = rankedKeywords(photos);
  // Photos by the position of the first photo with their id.
  std::unordered_map<std::int64_t, std::uint32_t> positionOf;
  std::vector<std::uint32_t> firstOf(photos.size());
  for (std::uint32_t p = 0; p < photos.size(); ++p)
    firstOf[p] = positionOf.try_emplace(photos[p].id, p).first->second;
  portfolio::AgencyIDs agencies;
  const std::vector<AgencyGroup> groups = agencyGroups(snapshot_.submissions, positionOf, agencies);
  const std::vector<AgencyAcceptance> records = acceptanceRates();
  std::vector<QualifiedAgency> qualified;
  for (const AgencyAcceptance& record : records) {
    const std::optional<double> rate = record.rate();
    if (record.decided() < std::max<std::int64_t>(minDecided, 1) || !rate || *rate < minRate ||
        record.accepted < 1) {
      continue;
    }
    const AgencyGroup& group = groups[agencies.id(record.agency)];
    std::vector<portfolio::SimilarSets::Member> accepted = acceptedSets(group, sets, positionOf);
    if (!accepted.empty()) qualified.push_back({&record, *rate, &group, std::move(accepted)});
  }

  BestIdeas best(static_cast<std::uint64_t>(limit));
  portfolio::SimilarSets similar(sets);
  std::vector<std::uint8_t> offered(photos.size(), 0);
  std::vector<std::string> names(photos.size());  // composed, when not ASCII; made when first needed
  std::vector<std::uint8_t> named(photos.size(), 0);
  const auto nameOf = [&](std::uint32_t p) -> std::string_view {
    if (text::isAscii(photos[p].fileName)) return photos[p].fileName;
    if (!named[p]) names[p] = text::nfc(photos[p].fileName), named[p] = 1;
    return names[p];
  };
  std::uint64_t found = 0;
  for (QualifiedAgency& agencyToOffer : qualified) {
    const std::size_t agency = best.addAgency(agencyToOffer.record->agency);
    portfolio::SimilarityFloor indexed = best.floor(minSimilarity);
    similar.reset(std::move(agencyToOffer.accepted), indexed);
    for (const std::uint32_t p : agencyToOffer.group->offered) offered[p] = 1;
    // The index is made again for a higher floor once enough photos were looked up with the last one.
    const std::size_t reindexAfter = std::max<std::size_t>(256, similar.members() / 8);
    std::size_t sinceIndexed = 0;
    for (std::uint32_t p = 0; p < photos.size(); ++p) {
      const auto set = sets[p];
      if (set.size() < 2 || offered[firstOf[p]]) continue;
      if (++sinceIndexed > reindexAfter) {
        const portfolio::SimilarityFloor now = best.floor(minSimilarity);
        if (now.shared != indexed.shared || now.joined != indexed.joined) similar.reindex(indexed = now);
        sinceIndexed = 0;
      }
      const std::string_view name = nameOf(p);
      const auto match = similar.mostSimilar(set, best.floor(minSimilarity, agency, name));
      const std::uint64_t order = found++;
      if (!match) continue;
      const double similarity =
          static_cast<double>(match->shared) /
          (static_cast<double>(set.size() + match->size) - static_cast<double>(match->shared));
      if (similarity < minSimilarity) continue;
      best.offer({.similarity = similarity,
                  .shared = match->shared,
                  .joined = set.size() + match->size - match->shared,
                  .agency = agency,
                  .name = {},
                  .found = order,
                  .position = p,
                  .similarTo = match->photoID,
                  .rate = agencyToOffer.rate},
                 name);
    }
    for (const std::uint32_t p : agencyToOffer.group->offered) offered[p] = 0;
  }
  std::vector<CrossSubmitIdea> ideas;
  for (BestIdeas::Idea& idea : best.take()) {
    const PortfolioPhoto* similarTo = photo(idea.similarTo);
    ideas.push_back(CrossSubmitIdea{.photoID = photos[idea.position].id,
                                    .fileName = photos[idea.position].fileName,
                                    .agency = best.agency(idea.agency),
                                    .similarity = idea.similarity,
                                    .similarTo = similarTo ? similarTo->fileName : std::string(),
                                    .agencyRate = idea.rate});
  }
  return ideas;
}

}  // namespace tavimond
