#include "core/portfolio/internal/similar_sets.hpp"

#include <algorithm>

namespace tavimond::portfolio {

SimilarSets::SimilarSets(const RankedSets& sets) : sets_(sets), listStarts_(sets.rankCount + 1, 0) {}

void SimilarSets::reset(std::vector<Member> members, const SimilarityFloor& floor) {
  members_ = std::move(members);
  bySize_.resize(members_.size());
  for (std::uint32_t m = 0; m < members_.size(); ++m) bySize_[m] = m;
  std::stable_sort(bySize_.begin(), bySize_.end(), [this](std::uint32_t a, std::uint32_t b) {
    return sets_[members_[a].set].size() < sets_[members_[b].set].size();
  });
  metBy_.assign(members_.size(), 0);
  fingerprints_.clear();
  for (const Member& member : members_) fingerprints_.push_back(sets_.fingerprints[member.set]);
  reindex(floor);
}

void SimilarSets::reindex(const SimilarityFloor& floor) {
  // The first size - least + 1 keywords of each member, counted by rank, then placed.
  const auto indexed = [&](std::size_t size) -> std::uint32_t {
    const std::uint64_t least = floor.sharedBy(size);
    return least > size ? 0 : static_cast<std::uint32_t>(size - least + 1);
  };
  std::fill(listStarts_.begin(), listStarts_.end(), 0);
  for (const Member& member : members_) {
    const auto set = sets_[member.set];
    for (std::uint32_t i = 0, n = indexed(set.size()); i < n; ++i) ++listStarts_[set[i] + 1];
  }
  for (std::size_t rank = 1; rank < listStarts_.size(); ++rank) listStarts_[rank] += listStarts_[rank - 1];
  postings_.resize(listStarts_.back());
  std::vector<std::size_t> next(listStarts_.begin(), listStarts_.end() - 1);
  for (const std::uint32_t m : bySize_) {
    const auto set = sets_[members_[m].set];
    const auto size = static_cast<std::uint32_t>(set.size());
    for (std::uint32_t i = 0, n = indexed(size); i < n; ++i)
      postings_[next[set[i]]++] = Posting{m, i, size, i + 1 < size ? set[i + 1] : 0};
  }
}

std::optional<SimilarSets::Match> SimilarSets::mostSimilar(std::span<const std::uint32_t> set,
                                                           const SimilarityFloor& floor) {
  const std::uint64_t size = set.size();
  const std::uint64_t least = floor.sharedBy(size);
  if (least > size) return std::nullopt;
  // A member met first at keyword i of the set and keyword j of its own shares at most 1 + what both
  // have left after them (met later, at most as much). What a member must share grows with its size, so a
  // list is read only up to the sizes that the rest of the set can still reach.
  const std::uint64_t fingerprint = RankedSets::fingerprint(set);
  met_.clear();
  for (std::uint32_t i = 0, n = static_cast<std::uint32_t>(size - least + 1); i < n; ++i) {
    const std::uint64_t reach = size - i;
    std::uint64_t sizeNeeding = 0, need = 0;
    const std::uint32_t rank = set[i];
    for (std::size_t at = listStarts_[rank]; at < listStarts_[rank + 1]; ++at) {
      const Posting posting = postings_[at];
      if (posting.size != sizeNeeding) need = floor.sharedBy(size, sizeNeeding = posting.size);
      if (need > reach) break;
      // The keywords after this one: the smaller of the two next ones is not in the other set. Met again
      // at a later keyword, a member that failed here fails again, so only those let through are marked.
      std::uint64_t mine = size - 1 - i, theirs = posting.size - 1 - posting.position;
      if (mine > 0 && theirs > 0 && set[i + 1] != posting.next) --(set[i + 1] < posting.next ? mine : theirs);
      if (1 + std::min(mine, theirs) < need) continue;
      if (need == size && need == posting.size && fingerprints_[posting.member] != fingerprint) continue;
      if (metBy_[posting.member]) continue;
      metBy_[posting.member] = 1;
      met_.push_back(Met{posting.member, i, posting.position, need});
    }
  }
  // Each member left is compared from the first keyword it shares, until it cannot reach the floor.
  // Fractions are compared exactly by cross-multiplying the small counts, which orders them as their
  // quotients in double precision do.
  std::optional<Match> best;
  for (const Met& met : met_) {
    const auto other = sets_[members_[met.member].set];
    std::uint64_t both = 1;
    for (std::size_t a = met.mine + 1, b = met.theirs + 1; a < size && b < other.size();) {
      if (both + std::min(size - a, other.size() - b) < met.need) break;
      if (set[a] == other[b]) {
        ++both, ++a, ++b;
      } else if (set[a] < other[b]) {
        ++a;
      } else {
        ++b;
      }
    }
    if (both < met.need) continue;
    const Match match{both, other.size(), members_[met.member].photoID};
    if (!best) {
      best = match;
      continue;
    }
    const std::uint64_t left = both * (size + best->size - best->shared);
    const std::uint64_t right = best->shared * (size + match.size - both);
    if (left > right || (left == right && match.photoID < best->photoID)) best = match;
  }
  for (const Met& met : met_) metBy_[met.member] = 0;
  return best;
}

}  // namespace tavimond::portfolio
