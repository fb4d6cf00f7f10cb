#pragma once

// The keyword sets one agency accepted, searched for the one most similar to a given set (Jaccard's
// index; equal ones by the smaller photo id) among those that reach a SimilarityFloor.
//
// Two sets that share at least o keywords share one among the first size - o + 1 keywords of each (in
// the sets' common order, rarest first), and the first keyword they share bounds what they can share
// after it. So only the first keywords of each accepted set are indexed and only the first keywords of
// the given set are looked up; the sets met that can still reach the floor are then compared from the
// first keyword they share, until they cannot (sets that would have to be equal are compared by their
// fingerprints first). That index is made for one floor and serves every floor at or above it.
//
// With a low floor the first keywords are most of them and many sets are met: a search then counts the
// keywords every accepted set shares with the given one through the lists of all their keywords,
// whichever way reads fewer entries.
//
// The 64 commonest keywords, which come last in every set, are also kept as one bit each: what two sets
// share of them is one population count. A set met at a rare keyword is compared only when the rare
// keywords both have left, and the common ones they share, can still reach the floor, and then only
// through its rare keywords; one met at a common keyword shares exactly the common ones.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/portfolio/insights/internal/ranked_sets.hpp"
#include "core/portfolio/insights/internal/similarity_floor.hpp"

namespace tavimond::portfolio {

class SimilarSets {
 public:
  struct Member {
    std::uint32_t set = 0;  // its number in the RankedSets
    std::int64_t photoID = 0;
  };
  struct Match {
    std::uint64_t shared = 0;
    std::uint64_t size = 0;  // of the matched set
    std::int64_t photoID = 0;
  };

  // `sets` must outlive the search.
  explicit SimilarSets(const RankedSets& sets);

  // Starts over with these sets (none of them empty), indexed for `floor`.
  void reset(std::vector<Member> members, const SimilarityFloor& floor);
  // Indexes the same sets again for a floor at or above the last one, which indexes fewer keywords.
  void reindex(const SimilarityFloor& floor);
  std::size_t members() const { return members_.size(); }

  // The most similar member reaching `floor` (at or above the indexed one), if any.
  std::optional<Match> mostSimilar(std::span<const std::uint32_t> set, const SimilarityFloor& floor);

 private:
  // The common keywords of a set, as bits, and how many of its keywords come before them.
  struct Commons {
    std::uint64_t bits = 0;
    std::uint32_t rare = 0;
  };
  // The first keywords of the members, list by list: in each list by the members' sizes, then by the
  // keyword's position in the member. One array per field: a search reads the first of each posting
  // and the others only for the postings that get that far.
  struct Postings {
    std::vector<std::uint64_t> sizeAndPosition{};  // the member's size << 32 | the keyword's position
    std::vector<std::uint32_t> sizeEnd{};          // the end of the list's postings of this size
    std::vector<std::uint64_t> commonBits{};       // the member's
    std::vector<std::uint32_t> rareAfter{};        // the member's rare keywords after this one
    std::vector<std::uint32_t> member{};
    void resize(std::size_t size);
  };

  // A member met first at keyword `mine` of the searched set and keyword `theirs` of its own.
  struct Met {
    std::uint32_t member = 0;
    std::uint32_t mine = 0, theirs = 0;
    std::uint32_t common = 0;  // the common keywords both sets hold
    std::uint64_t need = 0;    // keywords shared to reach the floor
  };
  Commons commonsOf(std::span<const std::uint32_t> set) const;

  const RankedSets& sets_;
  std::vector<Member> members_{};
  std::vector<std::uint64_t> fingerprints_{};  // by member
  std::vector<std::uint32_t> sizes_{};         // by member
  std::vector<Commons> commons_{};             // by member
  std::uint32_t commonFrom_ = 0;               // the first rank of the common keywords
  std::vector<std::uint32_t> bySize_{};        // members by the size of their sets
  std::vector<std::size_t> listStarts_{};      // by rank: its postings start there, by the members' sizes
  SimilarityFloor indexed_{};
  bool placed_ = false;  // the postings are in their lists
  Postings postings_{};
  std::uint32_t firstKeywords(std::size_t size) const;  // indexed of a set of that size
  void place();
  std::optional<Match> counted(std::span<const std::uint32_t> set);
  // Built twice, for processors with a population count instruction and without, and chosen at start.
#if defined(__x86_64__) && defined(__GNUC__)
  [[gnu::target_clones("popcnt", "default")]]
#endif
  std::optional<Match>
  searched(std::span<const std::uint32_t> set, const SimilarityFloor& floor, std::uint64_t least);

  std::vector<std::size_t> allStarts_{};  // by rank: the members with the keyword start there
  std::vector<std::uint32_t> all_{};
  std::vector<std::uint32_t> shared_{};      // by member: keywords counted
  std::vector<std::uint32_t> touched_{};     // members counted, and room for one more
  std::vector<std::uint8_t> metBy_{};        // by member: met by the current search and may reach the floor
  std::vector<Met> met_{};                   // those members
  std::vector<std::uint64_t> needBySize_{};  // what members of a size must share in this search
};

}  // namespace tavimond::portfolio
