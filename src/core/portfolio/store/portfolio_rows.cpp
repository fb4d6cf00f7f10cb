#include "core/portfolio/store/portfolio_rows.hpp"

#include <algorithm>

#include "core/text/text.hpp"

namespace tavimond {

std::string SaleRow::month() const {
  // The importer writes ASCII dates, cut by bytes; anything else is counted in characters.
  const bool plain = std::all_of(date.begin(), date.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; });
  if (plain) return date.size() >= 7 ? date.substr(0, 7) : std::string();
  return text::characterCount(date) >= 7 ? text::prefixCharacters(date, 7) : std::string();
}

}  // namespace tavimond
