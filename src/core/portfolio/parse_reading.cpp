// The reading of a parse: one digest of what the rows were read as.

#include "core/base/sha256.hpp"
#include "core/portfolio/portfolio_importer.hpp"

namespace tavimond::PortfolioImporter {
namespace {

// Every field is preceded by its length, so that no text can shift into its neighbour's place.
void field(Sha256& digest, std::string_view text) {
  digest.update(std::to_string(text.size()) + ":");
  digest.update(text);
}

}  // namespace

std::string reading(const ParsedFile& file) {
  Sha256 digest;
  field(digest, file.formatID);
  field(digest, file.agency);
  for (const ParsedSale& sale : file.sales) {
    for (const std::string& text :
         {sale.agency, sale.assetID, sale.fileName, sale.title, sale.date, sale.license, sale.currency,
          sale.cellHash, sale.naturalKey.value_or("-")}) {
      field(digest, text);
    }
    field(digest, std::to_string(sale.quantity) + "|" + std::to_string(sale.netMicros) + "|" +
                      (sale.grossMicros ? std::to_string(*sale.grossMicros) : "-"));
  }
  field(digest, std::to_string(file.sales.size()));
  for (const ParsedSubmission& submission : file.submissions) {
    for (const std::string& text :
         {submission.agency, submission.assetID, submission.fileName, submission.title, submission.reason,
          submission.date, std::string(submissionStatusText(submission.status))}) {
      field(digest, text);
    }
    field(digest, std::to_string(submission.keywords.size()));
    for (const std::string& keyword : submission.keywords) field(digest, keyword);
  }
  return digest.hexDigest();
}

}  // namespace tavimond::PortfolioImporter
