#pragma once

// One known agency report layout and how well a header row fits it. The table of known layouts is
// PortfolioImporter::formats().
//
// Score: 0 when a forbidden name is present or a required group has none of its names; otherwise 10
// per required group plus 1 per bonus name present. Names are normalised header names (Headers).

#include <string>
#include <vector>

#include "core/portfolio/reports/headers.hpp"

namespace tavimond {

struct ImportFormat {
  // Which parser reads the layout.
  enum class Kind { shutterstockDaily, shutterstockPerAsset, alamyPortfolio, alamySales, adobe, dreamstime };

  std::string id;      // stable, stored with the parse result
  std::string agency;  // written into every parsed row
  std::string title;
  bool verified = false;  // the header row was confirmed against a real export
  std::string note;       // how sure the layout is, one sentence
  Kind kind = Kind::adobe;
  std::vector<HeaderNames> required;  // each group needs one of its names
  HeaderNames bonus;
  HeaderNames forbidden;

  int score(const Headers& headers) const;

  bool operator==(const ImportFormat&) const = default;
};

}  // namespace tavimond
