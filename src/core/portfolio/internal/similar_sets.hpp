#pragma once

// The keyword sets one agency accepted, searched for the one most similar to a given set (Jaccard's
// index; equal ones by the smaller photo id) among those that reach a SimilarityFloor.
//
// Two sets that share at least o keywords share one among the first size - o + 1 keywords of each (in
// the sets' common order, rarest first), and the first keyword they share bounds what they can share
// after it. So only the first keywords of each accepted set are indexed and only the first keywords of
// the given set are looked up; the sets met that can still reach the floor are then counted in full.
// The index is made for one floor and serves every floor at or above it.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/portfolio/internal/ranked_sets.hpp"
#include "core/portfolio/internal/similarity_floor.hpp"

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
  struct Posting {
    std::uint32_t member = 0;
    std::uint32_t position = 0;  // of the keyword in the member's set
  };
  static constexpr std::uint32_t kHopeless = 0xffffffffu;

  const RankedSets& sets_;
  std::vector<Member> members_{};
  std::vector<std::size_t> listStarts_{};  // by rank: its postings start there
  std::vector<Posting> postings_{};
  std::vector<std::uint32_t> shared_{};  // by member: keywords met so far, or kHopeless
  std::vector<std::uint32_t> met_{};     // members met by the current search
  std::vector<std::uint8_t> marked_{};   // by rank: in the current set
};

}  // namespace tavimond::portfolio
