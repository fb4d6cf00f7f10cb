#pragma once

// Small memories and buyer-search lists built entry by entry, for the learning tests.

#include "core/learning/demand_list.hpp"
#include "core/learning/keyword_memory.hpp"

#include <cstdint>
#include <initializer_list>
#include <utility>

namespace tavimond::testing {

inline KeywordMemory withCounts(std::initializer_list<std::pair<const char*, std::int64_t>> counts) {
  KeywordMemory memory;
  for (const auto& [keyword, n] : counts) memory.counts[keyword] = n;
  return memory;
}

inline DemandList withTerms(std::initializer_list<std::pair<const char*, double>> terms) {
  DemandList list;
  for (const auto& [term, weight] : terms) list.terms[term] = weight;
  return list;
}

}  // namespace tavimond::testing
