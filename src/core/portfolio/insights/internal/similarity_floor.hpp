#pragma once

// The least similarity a search for the most similar keyword set still has to find, and what it asks
// of the number of keywords two sets share. The similarity of sets of s and t keywords sharing o is
// o / (s + t - o) (Jaccard's index); it reaches a floor f only when o >= f (s + t) / (1 + f), and,
// because o / (s + t - o) <= o / s, only when o >= f s, whatever the other set's size.
//
// The floor is the larger of two: the user's least similarity (a double: the counts it asks for are
// rounded down by a margin, so that no set it lets through is lost to rounding), and a fraction of
// counts (`shared` / `joined`, the similarity of the last idea still kept), reached only above it
// when `strict`. The fraction is compared exactly in integers.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tavimond::portfolio {

struct SimilarityFloor {
  double least = 0;          // at most 1; 0 or less (or not a number) asks for one shared keyword
  std::uint64_t shared = 0;  // the fraction, when `joined` is not 0
  std::uint64_t joined = 0;
  bool strict = false;

  // What a set of `size` keywords shares with any set that reaches the floor.
  std::uint64_t sharedBy(std::uint64_t size) const {
    std::uint64_t need = 1;
    if (least > 0) need = std::max(need, roundedUp(least * static_cast<double>(size)));
    if (joined != 0) need = std::max(need, fromFraction(shared * size, joined));
    return need;
  }
  // What sets of `size` and `other` keywords share when they reach the floor.
  std::uint64_t sharedBy(std::uint64_t size, std::uint64_t other) const {
    std::uint64_t need = 1;
    const std::uint64_t both = size + other;
    if (least > 0) need = std::max(need, roundedUp(least * static_cast<double>(both) / (1 + least)));
    if (joined != 0) need = std::max(need, fromFraction(shared * both, joined + shared));
    return need;
  }

 private:
  static std::uint64_t roundedUp(double count) {
    return static_cast<std::uint64_t>(std::max(0.0, std::ceil(count - 1e-6)));
  }
  // The least whole count c with c >= n / d, or c > n / d when strict.
  std::uint64_t fromFraction(std::uint64_t n, std::uint64_t d) const {
    return strict ? n / d + 1 : (n + d - 1) / d;
  }
};

}  // namespace tavimond::portfolio
