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
  std::vector<std::size_t> starts{0};  // set n is ranks[starts[n]] up to ranks[starts[n + 1]]
  std::size_t rankCount = 0;           // every rank is below it

  std::size_t size() const { return starts.size() - 1; }
  std::span<const std::uint32_t> operator[](std::size_t n) const {
    return {ranks.data() + starts[n], starts[n + 1] - starts[n]};
  }
};

}  // namespace tavimond::portfolio
