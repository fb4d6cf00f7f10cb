#pragma once

// Many small keyword sets in one array, each keyword named by its rank in one order shared by all the
// sets (the rarest keyword first) and each set in ascending order of rank.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavimond::portfolio {

struct RankedSets {
  std::vector<std::uint32_t> ranks{};
  std::vector<std::size_t> starts{0};         // set n is ranks[starts[n]] up to ranks[starts[n + 1]]
  std::size_t rankCount = 0;                  // every rank is below it
  std::vector<std::uint64_t> fingerprints{};  // by set: equal sets have equal ones

  std::size_t size() const { return starts.size() - 1; }
  // FNV-1a over the ranks: equal sets have equal fingerprints.
  static std::uint64_t fingerprint(std::span<const std::uint32_t> set) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const std::uint32_t rank : set) hash = (hash ^ rank) * 0x100000001b3u;
    return hash;
  }
  std::span<const std::uint32_t> operator[](std::size_t n) const {
    return {ranks.data() + starts[n], starts[n + 1] - starts[n]};
  }
};

}  // namespace tavimond::portfolio
