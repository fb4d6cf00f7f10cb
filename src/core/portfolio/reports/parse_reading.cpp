// The reading of a parse: one digest of what the rows were read as.

#include "core/base/sha256.hpp"
#include "core/portfolio/reports/internal/hash_fields.hpp"
#include "core/portfolio/reports/portfolio_importer.hpp"

namespace tavimond::PortfolioImporter {

using portfolio::hashField;

// Folds a parsed file into one digest, feeding the layout and agency first, then the sales, then
// the submissions, each in file order, so reordering fields or rows changes the result. Row
// numbers, rowHash, issues and warnings stay out.
std::string reading(const ParsedFile& file) {
  Sha256 digest;
  hashField(digest, file.formatID);
  hashField(digest, file.agency);
  for (const ParsedSale& sale : file.sales) {
    for (const std::string& text :
         {sale.agency, sale.assetID, sale.fileName, sale.title, sale.date, sale.license, sale.currency,
          sale.cellHash, sale.naturalKey.value_or("-")}) {
      hashField(digest, text);
    }
    // A missing gross is written as "-" and a zero one as "0", so they differ: quantity 2, net
    // 1500000 and no gross give "2|1500000|-".
    hashField(digest, std::to_string(sale.quantity) + "|" + std::to_string(sale.netMicros) + "|" +
                          (sale.grossMicros ? std::to_string(*sale.grossMicros) : "-"));
  }
  hashField(digest, std::to_string(file.sales.size()));
  for (const ParsedSubmission& submission : file.submissions) {
    for (const std::string& text :
         {submission.agency, submission.assetID, submission.fileName, submission.title, submission.reason,
          submission.date, std::string(submissionStatusText(submission.status))}) {
      hashField(digest, text);
    }
    // The count goes in before the keywords, telling where this row's list ends.
    hashField(digest, std::to_string(submission.keywords.size()));
    for (const std::string& keyword : submission.keywords) hashField(digest, keyword);
  }
  return digest.hexDigest();
}

}  // namespace tavimond::PortfolioImporter
