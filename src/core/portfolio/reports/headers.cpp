/*
 * Normalizes each header cell once, on construction, and answers lookups by exact comparison.
 * Names passed to a lookup must therefore be normalized already: "Net Amount" would never match.
 */
#include "core/portfolio/reports/headers.hpp"

#include <algorithm>

#include "core/portfolio/reports/internal/report_text.hpp"
#include "core/text/text.hpp"

namespace tavimond {

Headers::Headers(const std::vector<std::string>& cells) {
  names_.reserve(cells.size());
  // A cell such as "#" becomes an empty name but keeps its place, since positions in names_ are
  // column numbers.
  for (const std::string& cell : cells) names_.push_back(normalize(cell));
}

std::string Headers::normalize(std::string_view cell) {
  const std::string lower = text::lowercased(cell);
  std::string out;
  if (std::all_of(lower.begin(), lower.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (const char c : lower) {
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
    }
    return out;
  }
  // Whole characters: a letter with its combining marks stays whole.
  for (const std::string& character : text::characters(lower)) {
    const char32_t first = text::scalars(character).front();
    if (portfolio::isLetter(first) || portfolio::isNumber(first)) out += character;
  }
  return out;
}

std::optional<std::int64_t> Headers::index(const HeaderNames& names) const {
  // Each name is sought across the whole row before the next: for {"b", "a"} and headers a, b the
  // result is 1.
  for (const std::string& name : names) {
    const auto found = std::find(names_.begin(), names_.end(), name);
    if (found != names_.end()) return found - names_.begin();
  }
  return std::nullopt;
}

bool Headers::has(std::string_view name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

}  // namespace tavimond
