#include "core/portfolio/insights/internal/similar_sets.hpp"

#include <algorithm>
#include <bit>

namespace tavimond::portfolio {

namespace {

constexpr std::uint32_t kCommonKeywords = 64;  // bits of a mask

// Set bits: one instruction where the processor has it (the search is built twice, for processors with
// and without it, and the one that fits is chosen when the program starts).
inline std::uint32_t bitCount(std::uint64_t x) { return static_cast<std::uint32_t>(std::popcount(x)); }

}  // namespace

SimilarSets::SimilarSets(const RankedSets& sets)
    : sets_(sets),
      commonFrom_(sets.rankCount > kCommonKeywords
                      ? static_cast<std::uint32_t>(sets.rankCount) - kCommonKeywords
                      : 0),
      listStarts_(sets.rankCount + 1, 0),
      allStarts_(sets.rankCount + 1, 0) {}

SimilarSets::Commons SimilarSets::commonsOf(std::span<const std::uint32_t> set) const {
  Commons commons{.bits = 0, .rare = static_cast<std::uint32_t>(set.size())};
  // The common keywords are the last ones, in ascending rank.
  for (std::size_t i = set.size(); i-- > 0 && set[i] >= commonFrom_;) {
    commons.bits |= std::uint64_t{1} << (set[i] - commonFrom_);
    commons.rare = static_cast<std::uint32_t>(i);
  }
  return commons;
}

void SimilarSets::reset(std::vector<Member> members, const SimilarityFloor& floor) {
  members_ = std::move(members);
  bySize_.resize(members_.size());
  for (std::uint32_t m = 0; m < members_.size(); ++m) bySize_[m] = m;
  std::stable_sort(bySize_.begin(), bySize_.end(), [this](std::uint32_t a, std::uint32_t b) {
    return sets_[members_[a].set].size() < sets_[members_[b].set].size();
  });
  sizes_.clear();
  commons_.clear();
  for (const Member& member : members_) {
    sizes_.push_back(static_cast<std::uint32_t>(sets_[member.set].size()));
    commons_.push_back(commonsOf(sets_[member.set]));
  }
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

void SimilarSets::Postings::resize(std::size_t size) {
  sizeAndPosition.resize(size);
  sizeEnd.resize(size);
  commonBits.resize(size);
  rareAfter.resize(size);
  member.resize(size);
}

void SimilarSets::place() {
  postings_.resize(listStarts_.back());
  std::vector<std::size_t> next(listStarts_.begin(), listStarts_.end() - 1);
  // Members of one size at a time, their first keywords by position.
  for (std::size_t group = 0; group < bySize_.size();) {
    const std::uint64_t size = sets_[members_[bySize_[group]].set].size();
    std::size_t end = group;
    while (end < bySize_.size() && sets_[members_[bySize_[end]].set].size() == size) ++end;
    const std::uint32_t first = firstKeywords(size);
    for (std::uint32_t i = 0; i < first; ++i) {
      for (std::size_t g = group; g < end; ++g) {
        const std::uint32_t m = bySize_[g];
        const auto set = sets_[members_[m].set];
        const std::size_t at = next[set[i]]++;
        postings_.sizeAndPosition[at] = size << 32 | i;
        postings_.commonBits[at] = commons_[m].bits;
        postings_.rareAfter[at] = commons_[m].rare > i ? commons_[m].rare - 1 - i : 0;
        postings_.member[at] = m;
      }
    }
    group = end;
  }
  // Where the postings of each size end in their list.
  for (std::size_t rank = 0; rank + 1 < listStarts_.size(); ++rank) {
    auto end = static_cast<std::uint32_t>(listStarts_[rank + 1]);
    for (std::size_t at = listStarts_[rank + 1]; at-- > listStarts_[rank];) {
      if (at + 1 < listStarts_[rank + 1] &&
          postings_.sizeAndPosition[at + 1] >> 32 != postings_.sizeAndPosition[at] >> 32)
        end = static_cast<std::uint32_t>(at + 1);
      postings_.sizeEnd[at] = end;
    }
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

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target_clones("popcnt", "default")]]
#endif
std::optional<SimilarSets::Match>
SimilarSets::searched(std::span<const std::uint32_t> set, const SimilarityFloor& floor, std::uint64_t least) {
  const std::uint64_t size = set.size();
  const Commons commons = commonsOf(set);
  // A member met first at keyword i of the set and keyword j of its own shares at most 1 + what both
  // have left after them (met later, at most as much): the common keywords both hold and the rare ones
  // both have left. What a member must share grows with its size, so a list is read only up to the
  // sizes that the rest of the set can still reach.
  const std::uint64_t fingerprint = RankedSets::fingerprint(set);
  met_.clear();
  std::fill(needBySize_.begin(), needBySize_.end(),
            0);  // what members of each size must share (0: not known)
  for (std::uint32_t i = 0, n = static_cast<std::uint32_t>(size - least + 1); i < n; ++i) {
    const std::uint64_t reach = size - i;
    const std::uint32_t rank = set[i];
    const bool common = rank >= commonFrom_;
    // The rare keywords the set has left after this one (none when it is common).
    const std::uint64_t mineRare = common ? 0 : commons.rare - 1 - i;
    for (std::size_t at = listStarts_[rank], end = listStarts_[rank + 1]; at < end;) {
      // The postings of one size, by position: those far enough along their sets cannot reach the floor.
      const std::uint64_t otherSize = postings_.sizeAndPosition[at] >> 32;
      if (needBySize_.size() <= otherSize) needBySize_.resize(otherSize + 1, 0);
      if (needBySize_[otherSize] == 0) needBySize_[otherSize] = floor.sharedBy(size, otherSize);
      const std::uint64_t need = needBySize_[otherSize];
      if (need > reach) break;
      const std::size_t sizeEnd = postings_.sizeEnd[at];
      for (; at < sizeEnd; ++at) {
        const auto position = static_cast<std::uint32_t>(postings_.sizeAndPosition[at]);
        if (otherSize - position < need) break;  // 1 + what follows in their set
        // Met at a common keyword, the sets share the common keywords from it on; met at a rare one, at
        // most it, the rare keywords both have left and the common ones both hold.
        const std::uint64_t rareLeft =
            common ? 0 : 1 + std::min<std::uint64_t>(mineRare, postings_.rareAfter[at]);
        const std::uint32_t both = bitCount(commons.bits & postings_.commonBits[at]);
        if (rareLeft + both < need) continue;
        const std::uint32_t member = postings_.member[at];
        if (need == size && need == otherSize && fingerprints_[member] != fingerprint) continue;
        if (metBy_[member]) continue;
        metBy_[member] = 1;
        met_.push_back(Met{member, i, position, both, need});
      }
      at = sizeEnd;
    }
  }
  // Each member left is compared from the first keyword it shares, until it cannot reach the floor:
  // through the rare keywords both have left, the common ones being counted already.
  std::optional<Match> best;
  for (const Met& met : met_) {
    const auto other = sets_[members_[met.member].set];
    const std::uint32_t otherRare = commons_[met.member].rare;
    std::uint64_t both = met.common;
    if (met.mine < commons.rare) {
      ++both;
      for (std::size_t a = met.mine + 1, b = met.theirs + 1; a < commons.rare && b < otherRare;) {
        if (both + std::min(commons.rare - a, otherRare - b) < met.need) break;
        if (set[a] == other[b]) {
          ++both, ++a, ++b;
        } else if (set[a] < other[b]) {
          ++a;
        } else {
          ++b;
        }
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
