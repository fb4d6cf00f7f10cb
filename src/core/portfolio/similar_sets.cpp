#include "core/portfolio/internal/similar_sets.hpp"

#include <algorithm>

namespace tavimond::portfolio {

SimilarSets::SimilarSets(const RankedSets& sets)
    : sets_(sets), listStarts_(sets.rankCount + 1, 0), marked_(sets.rankCount, 0) {}

void SimilarSets::reset(std::vector<Member> members, const SimilarityFloor& floor) {
  members_ = std::move(members);
  shared_.assign(members_.size(), 0);
  reindex(floor);
}

void SimilarSets::reindex(const SimilarityFloor& floor) {
  // The first size - least + 1 keywords of each member, counted by rank, then placed.
  const auto indexed = [&](std::size_t size) -> std::size_t {
    const std::uint64_t least = floor.sharedBy(size);
    return least > size ? 0 : static_cast<std::size_t>(size - least + 1);
  };
  std::fill(listStarts_.begin(), listStarts_.end(), 0);
  for (const Member& member : members_) {
    const auto set = sets_[member.set];
    for (std::size_t i = 0, n = indexed(set.size()); i < n; ++i) ++listStarts_[set[i] + 1];
  }
  for (std::size_t rank = 1; rank < listStarts_.size(); ++rank) listStarts_[rank] += listStarts_[rank - 1];
  postings_.resize(listStarts_.back());
  std::vector<std::size_t> next(listStarts_.begin(), listStarts_.end() - 1);
  for (std::uint32_t m = 0; m < members_.size(); ++m) {
    const auto set = sets_[members_[m].set];
    for (std::uint32_t i = 0, n = static_cast<std::uint32_t>(indexed(set.size())); i < n; ++i)
      postings_[next[set[i]]++] = Posting{m, i};
  }
}

std::optional<SimilarSets::Match> SimilarSets::mostSimilar(std::span<const std::uint32_t> set,
                                                           const SimilarityFloor& floor) {
  const std::uint64_t size = set.size();
  const std::uint64_t least = floor.sharedBy(size);
  if (least > size) return std::nullopt;
  // Members met first at keyword i of the set and keyword j of theirs share at most 1 + what both have
  // left after it: those that cannot reach the floor so are not counted further.
  met_.clear();
  for (std::size_t i = 0, n = size - least + 1; i < n; ++i) {
    const std::uint32_t rank = set[i];
    for (std::size_t at = listStarts_[rank]; at < listStarts_[rank + 1]; ++at) {
      const Posting posting = postings_[at];
      std::uint32_t& shared = shared_[posting.member];
      if (shared == kHopeless) continue;
      if (shared == 0) {
        met_.push_back(posting.member);
        const std::uint64_t other = sets_[members_[posting.member].set].size();
        const std::uint64_t most = 1 + std::min<std::uint64_t>(size - 1 - i, other - 1 - posting.position);
        if (most < floor.sharedBy(size, other)) {
          shared = kHopeless;
          continue;
        }
      }
      ++shared;
    }
  }
  // The members left are counted in full against the set's marks. Fractions are compared exactly by
  // cross-multiplying the small counts, which orders them as their quotients in double precision do.
  for (const std::uint32_t rank : set) marked_[rank] = 1;
  std::optional<Match> best;
  for (const std::uint32_t member : met_) {
    const bool hopeless = shared_[member] == kHopeless;
    shared_[member] = 0;
    if (hopeless) continue;
    const auto other = sets_[members_[member].set];
    std::uint64_t both = 0;
    for (const std::uint32_t rank : other) both += marked_[rank];
    if (both < floor.sharedBy(size, other.size())) continue;
    const Match match{both, other.size(), members_[member].photoID};
    if (!best) {
      best = match;
      continue;
    }
    const std::uint64_t left = both * (size + best->size - best->shared);
    const std::uint64_t right = best->shared * (size + match.size - both);
    if (left > right || (left == right && match.photoID < best->photoID)) best = match;
  }
  for (const std::uint32_t rank : set) marked_[rank] = 0;
  return best;
}

}  // namespace tavimond::portfolio
