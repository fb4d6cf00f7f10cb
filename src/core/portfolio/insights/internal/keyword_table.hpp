#pragma once

// The cleaned keywords of many photos as small numbers: each distinct stored keyword is normalized
// once, and canonically equivalent keywords share one number (named as first met). Gives the same
// lists as Insights::cleanKeywords, without normalizing the same keyword for every photo.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/learning/text_map.hpp"
#include "core/portfolio/store/portfolio_rows.hpp"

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
  static constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();
  // A place in the open table of stored keywords, looked up once for every keyword of every photo.
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t stored = kFree;  // index into stored_
    std::uint32_t number = 0;      // or kDropped
  };
  std::uint32_t numberOf(const std::string& stored);
  std::uint32_t numberOfNew(const std::string& stored);
  void grow();

  std::vector<Slot> slots_ = std::vector<Slot>(1024);  // a power of two, at most half full
  std::vector<std::string> stored_;
  TextMap<std::uint32_t> byKey_;  // canonical key of the normalized keyword -> number
  std::vector<std::string> keywords_;
};

}  // namespace tavimond::portfolio
