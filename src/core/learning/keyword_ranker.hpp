#pragma once

// Orders one photo's keywords so that what buyers search for and what the user habitually keywords
// comes first, while the first keywords keep their places. Every keyword is brought to the form the
// memory prefers, and the repeats that makes are dropped.

#include "core/learning/demand_list.hpp"
#include "core/learning/keyword_memory.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace tavimond::KeywordRanker {

// Leading keywords that stay where they are.
inline constexpr std::size_t keepFirst = 3;

std::vector<std::string> rank(const std::vector<std::string>& keywords, const KeywordMemory& memory,
                              const DemandList& demand);

}  // namespace tavimond::KeywordRanker
