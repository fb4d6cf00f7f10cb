// Applying a parsed report to the portfolio, and matching stored sales to photos again later.

#include "core/portfolio/internal/saturating.hpp"
#include "core/portfolio/match_index.hpp"
#include "core/portfolio/parsed_file.hpp"
#include "core/portfolio/portfolio_store.hpp"
#include "core/text/text.hpp"

namespace tavimond {

namespace {

constexpr std::size_t kTitleNameLength = 60;  // characters of a title that name a photo without a file name

// Called for sale rows only. Each call raises the total and one of the three causes, so the causes
// add up to matched.
void countMatch(ImportSummary& summary, MatchIndex::How how) {
  ++summary.matched;
  switch (how) {
    case MatchIndex::How::asset: ++summary.matchedByAsset; break;
    case MatchIndex::How::name: ++summary.matchedByName; break;
    case MatchIndex::How::title: ++summary.matchedByTitle; break;
  }
}

// Year-month-day text sorts in calendar order, so plain string comparison is enough. An empty date
// sorts before every other and would replace firstDate, hence the early return.
void noteDate(ImportSummary& summary, const std::string& date) {
  if (date.empty()) return;
  if (summary.firstDate.empty() || date < summary.firstDate) summary.firstDate = date;
  if (date > summary.lastDate) summary.lastDate = date;
}

}  // namespace

// The import is recorded first because each sale is written with its id, and its summary text is
// stored last, when the counts are final. Submissions go before sales so that photos and asset
// identifiers they bring in can match sales of the same file.
ImportSummary PortfolioStore::apply(const ParsedFile& file, const std::string& fileName,
                                    bool createPhotosFromSubmissions) {
  return inTransaction([&] {
    const std::int64_t importID = recordImport(fileName, file.agency, Clock::now());
    // Built once from what is stored at this point. The loops below have to add what they learn
    // themselves, or later rows of this file would not find it.
    MatchIndex index(photos(), submissions());
    ImportSummary summary{.formatTitle = file.formatTitle,
                          .agency = file.agency,
                          .fileName = fileName,
                          .verifiedFormat = file.verified,
                          .rowsRead = file.rowsRead,
                          .issues = file.issues,
                          .warnings = file.warnings};

    for (const ParsedSubmission& submission : file.submissions) {
      std::int64_t photoID = 0;
      if (const auto found =
              index.match(submission.agency, submission.assetID, submission.fileName, submission.title)) {
        photoID = found->photoID;
      } else {
        // A row with neither file name nor title has nothing to name a photo by. It is counted as
        // unmatched even when creating photos is allowed.
        const std::string name = !submission.fileName.empty()
                                     ? submission.fileName
                                     : text::prefixCharacters(submission.title, kTitleNameLength);
        if (!createPhotosFromSubmissions || name.empty()) {
          ++summary.unmatchedSubmissions;
          continue;
        }
        const Upserted created = upsertPhoto(
            PhotoInput{.fileName = name, .title = submission.title, .keywords = submission.keywords},
            Clock::now());
        // The upsert may settle on a photo that already exists, so only the added outcome counts
        // as created.
        if (created.outcome == UpsertOutcome::added) ++summary.photosCreated;
        index.add(created.id, name, submission.title);
        photoID = created.id;
      }
      // Done for found and new photos alike, so a later row that carries just this agency's
      // identifier can still reach the photo.
      if (!submission.assetID.empty()) index.addAsset(submission.agency, submission.assetID, photoID);
      switch (setSubmission(photoID, submission.agency, submission.assetID, submission.status,
                            submission.reason, submission.date, "")) {
        case Change::added: ++summary.submissionsAdded; break;
        case Change::updated: ++summary.submissionsUpdated; break;
        case Change::unchanged: ++summary.submissionsUnchanged; break;
      }
    }

    for (const ParsedSale& sale : file.sales) {
      // Summed before the row is written or matched, so the file's total per currency also covers
      // duplicate, unmatched and aggregate rows.
      portfolio::addTo(summary.fileNetMicros[sale.currency], sale.netMicros);
      noteDate(summary, sale.date);
      // Such a row names no photo at all. It is stored without one and counted apart, instead of
      // being listed as unmatched.
      const bool aggregate = sale.assetID.empty() && sale.fileName.empty() && sale.title.empty();
      const std::optional<MatchIndex::Match> found =
          aggregate ? std::nullopt : index.match(sale.agency, sale.assetID, sale.fileName, sale.title);
      // An unmatched sale is written too, without a photo, so that rematchSales can link it later.
      // A duplicate still passes through the counts below, so those describe the rows of the file,
      // not the rows added.
      switch (writeSale(sale, found ? std::optional(found->photoID) : std::nullopt, importID)) {
        case SaleWrite::added: ++summary.salesAdded; break;
        case SaleWrite::updated: ++summary.salesUpdated; break;
        case SaleWrite::duplicate: ++summary.salesDuplicate; break;
      }
      if (aggregate) {
        ++summary.aggregateRows;
      } else if (found) {
        countMatch(summary, found->how);
        linkAsset(found->photoID, sale.agency, sale.assetID);
        if (!sale.assetID.empty()) index.addAsset(sale.agency, sale.assetID, found->photoID);
      } else {
        summary.unmatched.push_back(UnmatchedRow{sale.rowNumber, sale.assetID, sale.fileName, sale.title,
                                                 sale.date, sale.netMicros, sale.currency});
      }
    }

    finishImport(importID, summary.text());
    return summary;
  });
}

// Tries each unlinked sale once, in order of date and then id, and returns how many it linked. An
// identifier learned from one sale helps those after it; an earlier sale that needed it stays
// unlinked until the next run.
std::int64_t PortfolioStore::rematchSales() {
  return inTransaction([&] {
    MatchIndex index(photos(), submissions());
    std::int64_t linked = 0;
    // The list is complete before the loop starts, so linking sales inside it does not disturb the
    // walk.
    for (const SaleRow& sale : unmatchedSales()) {
      const auto found = index.match(sale.agency, sale.agencyAssetID, sale.fileName, sale.title);
      if (!found) continue;
      setPhotoOfSale(sale.id, found->photoID);
      linkAsset(found->photoID, sale.agency, sale.agencyAssetID);
      if (!sale.agencyAssetID.empty()) index.addAsset(sale.agency, sale.agencyAssetID, found->photoID);
      ++linked;
    }
    return linked;
  });
}

}  // namespace tavimond
