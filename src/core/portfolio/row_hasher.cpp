// The row hashes of one parse: of a row's cells, and of what was read from a dated sale.

#include "core/portfolio/portfolio_importer.hpp"
#include "core/text/ascii.hpp"
#include "core/text/text.hpp"

namespace tavimond::PortfolioImporter {
namespace {

// Each field is preceded by its length, so that no text can shift into its neighbour's place.
void field(Sha256& digest, std::string_view text) {
  digest.update(std::to_string(text.size()) + ":");
  digest.update(text);
}

}  // namespace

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
  field(sha256_, "sale");
  field(sha256_, text::lowercased(sale.agency));
  field(sha256_, sale.date);
  field(sha256_, sale.assetID);
  // As the store keeps it, so that a stored sale gives the same key.
  field(sha256_, text::isAscii(sale.fileName) ? sale.fileName : text::nfc(sale.fileName));
  field(sha256_, sale.title);
  field(sha256_, sale.license);
  field(sha256_, std::to_string(sale.quantity));
  field(sha256_, sale.grossMicros ? std::to_string(*sale.grossMicros) : "-");
  field(sha256_, std::to_string(sale.netMicros));
  field(sha256_, sale.currency);
  return occurrence(sha256_.digest());
}

}  // namespace tavimond::PortfolioImporter
