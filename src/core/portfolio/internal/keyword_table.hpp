#pragma once

// The cleaned keywords of many photos as small numbers: each distinct stored keyword is normalized
// once, and canonically equivalent keywords share one number (named as first met). Gives the same
// lists as Insights::cleanKeywords, without normalizing the same keyword for every photo.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/learning/text_map.hpp"
#include "core/portfolio/portfolio_rows.hpp"

namespace tavimond::portfolio {

class KeywordTable {
 public:
  // The numbers of the photo's cleaned keywords in order (at most `most`), into `out`.
  void clean(const PortfolioPhoto& photo, std::vector<std::uint32_t>& out,
             std::size_t most = std::numeric_limits<std::size_t>::max());
  const std::string& keyword(std::uint32_t id) const { return keywords_[id]; }
  std::size_t size() const { return keywords_.size(); }

 private:
  static constexpr std::uint32_t kDropped = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t numberOf(const std::string& stored);

  TextMap<std::uint32_t> byStored_;  // stored keyword -> number, or kDropped
  TextMap<std::uint32_t> byKey_;     // canonical key of the normalized keyword -> number
  std::vector<std::string> keywords_;
};

}  // namespace tavimond::portfolio
