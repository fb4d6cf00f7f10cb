#pragma once

// Small numbers for the few distinct texts of a large list (agencies, currencies, months, keywords),
// so that grouping looks each text up once instead of building a key per row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/learning/text_map.hpp"

namespace tavimond::portfolio {

class TextIDs {
 public:
  // The number of the text; a new text gets the next number.
  std::uint32_t id(std::string_view text) {
    const auto found = ids_.find(text);
    if (found != ids_.end()) return found->second;
    const auto next = static_cast<std::uint32_t>(texts_.size());
    ids_.emplace(std::string(text), next);
    texts_.emplace_back(text);
    return next;
  }
  std::optional<std::uint32_t> find(std::string_view text) const {
    const auto found = ids_.find(text);
    if (found == ids_.end()) return std::nullopt;
    return found->second;
  }
  const std::string& text(std::uint32_t id) const { return texts_[id]; }
  std::size_t size() const { return texts_.size(); }

 private:
  TextMap<std::uint32_t> ids_;
  std::vector<std::string> texts_;
};

// Numbers agency texts by their lower-cased form, remembering each written form's number.
class AgencyIDs {
 public:
  std::uint32_t id(std::string_view agency);

 private:
  TextMap<std::uint32_t> written_;
  TextIDs lowered_;
};

}  // namespace tavimond::portfolio
