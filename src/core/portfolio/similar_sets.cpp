#include "core/portfolio/internal/similar_sets.hpp"

#include <algorithm>

namespace tavimond::portfolio {

SimilarSets::SimilarSets(const RankedSets& sets)
    : sets_(sets), listStarts_(sets.rankCount + 1, 0), allStarts_(sets.rankCount + 1, 0) {}

void SimilarSets::reset(std::vector<Member> members, const SimilarityFloor& floor) {
  members_ = std::move(members);
  bySize_.resize(members_.size());
  for (std::uint32_t m = 0; m < members_.size(); ++m) bySize_[m] = m;
  std::stable_sort(bySize_.begin(), bySize_.end(), [this](std::uint32_t a, std::uint32_t b) {
    return sets_[members_[a].set].size() < sets_[members_[b].set].size();
  });
  sizes_.clear();
  for (const Member& member : members_)
    sizes_.push_back(static_cast<std::uint32_t>(sets_[member.set].size()));
  metBy_.assign(members_.size(), 0);
  shared_.assign(members_.size(), 0);
  touched_.assign(members_.size() + 1, 0);
  std::fill(allStarts_.begin(), allStarts_.end(), 0);
  for (const Member& member : members_)
    for (const std::uint32_t rank : sets_[member.set]) ++allStarts_[rank + 1];
  for (std::size_t rank = 1; rank < allStarts_.size(); ++rank) allStarts_[rank] += allStarts_[rank - 1];
  all_.resize(allStarts_.back());
  std::vector<std::size_t> next(allStarts_.begin(), allStarts_.end() - 1);
  for (std::uint32_t m = 0; m < members_.size(); ++m)
    for (const std::uint32_t rank : sets_[members_[m].set]) all_[next[rank]++] = m;
  fingerprints_.clear();
  for (const Member& member : members_) fingerprints_.push_back(sets_.fingerprints[member.set]);
  reindex(floor);
}

void SimilarSets::reindex(const SimilarityFloor& floor) {
  // The first keywords of each member are counted by rank now, and placed when first searched.
  indexed_ = floor;
  placed_ = false;
  std::fill(listStarts_.begin(), listStarts_.end(), 0);
  for (const Member& member : members_) {
    const auto set = sets_[member.set];
    for (std::uint32_t i = 0, n = firstKeywords(set.size()); i < n; ++i) ++listStarts_[set[i] + 1];
  }
  for (std::size_t rank = 1; rank < listStarts_.size(); ++rank) listStarts_[rank] += listStarts_[rank - 1];
}

std::uint32_t SimilarSets::firstKeywords(std::size_t size) const {
  const std::uint64_t least = indexed_.sharedBy(size);
  return least > size ? 0 : static_cast<std::uint32_t>(size - least + 1);
}

void SimilarSets::place() {
  postings_.resize(listStarts_.back());
  std::vector<std::size_t> next(listStarts_.begin(), listStarts_.end() - 1);
  for (const std::uint32_t m : bySize_) {
    const auto set = sets_[members_[m].set];
    const auto size = static_cast<std::uint32_t>(set.size());
    for (std::uint32_t i = 0, n = firstKeywords(size); i < n; ++i)
      postings_[next[set[i]]++] = Posting{m, i, size, i + 1 < size ? set[i + 1] : 0};
  }
  placed_ = true;
}

namespace {

// Whether `match` is more similar to a set of `size` keywords than `best`, or as similar with a smaller
// id. Fractions are compared exactly by cross-multiplying the small counts, which orders them as their
// quotients in double precision do.
bool closer(const SimilarSets::Match& match, const SimilarSets::Match& best, std::uint64_t size) {
  const std::uint64_t left = match.shared * (size + best.size - best.shared);
  const std::uint64_t right = best.shared * (size + match.size - match.shared);
  return left > right || (left == right && match.photoID < best.photoID);
}

}  // namespace

std::optional<SimilarSets::Match> SimilarSets::mostSimilar(std::span<const std::uint32_t> set,
                                                           const SimilarityFloor& floor) {
  const std::uint64_t size = set.size();
  const std::uint64_t least = floor.sharedBy(size);
  if (least > size) return std::nullopt;
  // Reading a first keyword's list costs a comparison of the sets met besides: counted as four entries.
  std::size_t counting = 0, searching = 0;
  for (const std::uint32_t rank : set) counting += allStarts_[rank + 1] - allStarts_[rank];
  for (std::size_t i = 0; i < size - least + 1; ++i)
    searching += listStarts_[set[i] + 1] - listStarts_[set[i]];
  if (counting <= 4 * searching) return counted(set);
  if (!placed_) place();
  return searched(set, floor, least);
}

std::optional<SimilarSets::Match> SimilarSets::counted(std::span<const std::uint32_t> set) {
  // Counted without a branch per entry: each member is written to the end of `touched_`, which only
  // grows past it when the member is met for the first time.
  std::size_t met = 0;
  for (const std::uint32_t rank : set) {
    for (std::size_t at = allStarts_[rank]; at < allStarts_[rank + 1]; ++at) {
      const std::uint32_t member = all_[at];
      touched_[met] = member;
      met += shared_[member]++ == 0 ? 1 : 0;
    }
  }
  std::optional<Match> best;
  for (std::size_t i = 0; i < met; ++i) {
    const std::uint32_t member = touched_[i];
    const Match match{shared_[member], sizes_[member], members_[member].photoID};
    shared_[member] = 0;
    if (!best || closer(match, *best, set.size())) best = match;
  }
  return best;
}

std::optional<SimilarSets::Match> SimilarSets::searched(std::span<const std::uint32_t> set,
                                                        const SimilarityFloor& floor, std::uint64_t least) {
  const std::uint64_t size = set.size();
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
    if (!best || closer(match, *best, size)) best = match;
  }
  for (const Met& met : met_) metBy_[met.member] = 0;
  return best;
}

}  // namespace tavimond::portfolio
