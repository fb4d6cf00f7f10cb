// The row hashes of one parse: of a row's cells, and of what was read from a dated sale.

#include "core/portfolio/reports/internal/hash_fields.hpp"
#include "core/portfolio/reports/internal/report_text.hpp"
#include "core/portfolio/reports/portfolio_importer.hpp"
#include "core/text/text.hpp"

namespace tavimond::PortfolioImporter {

using portfolio::hashField;

std::string RowHasher::occurrence(const Digest& content) {
  const std::int64_t count = ++seen_[content];
  sha256_.update(Sha256::toHex(content));
  sha256_.update("#" + std::to_string(count));
  return sha256_.hexDigest();
}

std::string RowHasher::hash(std::string_view agency, const std::vector<std::string>& cells) {
  sha256_.update(text::lowercased(agency));
  for (const std::string& cellText : cells) {
    sha256_.update("\x1F");
    sha256_.update(cellText);
  }
  return occurrence(sha256_.digest());
}

std::string RowHasher::hash(const ParsedSale& sale) {
  hashField(sha256_, "sale");
  hashField(sha256_, text::lowercased(sale.agency));
  hashField(sha256_, sale.date);
  const std::string assetID = portfolio::comparedText(sale.assetID);
  hashField(sha256_, assetID);
  // The asset id names the photo: a title or file name the agency edited later names the same sale.
  hashField(sha256_, assetID.empty() ? portfolio::comparedText(sale.fileName) : std::string());
  hashField(sha256_, assetID.empty() ? portfolio::comparedText(sale.title) : std::string());
  hashField(sha256_, portfolio::comparedText(sale.license));
  hashField(sha256_, std::to_string(sale.quantity));
  hashField(sha256_, sale.grossMicros ? std::to_string(*sale.grossMicros) : "-");
  hashField(sha256_, std::to_string(sale.netMicros));
  hashField(sha256_, sale.currency);
  return occurrence(sha256_.digest());
}

}  // namespace tavimond::PortfolioImporter
