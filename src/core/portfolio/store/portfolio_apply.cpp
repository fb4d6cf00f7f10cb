// Applying a parsed report to the portfolio, and matching stored sales to photos again later.

#include <set>

#include "core/base/error.hpp"
#include "core/base/sha256.hpp"
#include "core/portfolio/internal/saturating.hpp"
#include "core/portfolio/reports/parsed_file.hpp"
#include "core/portfolio/reports/portfolio_importer.hpp"
#include "core/portfolio/store/match_index.hpp"
#include "core/portfolio/store/portfolio_store.hpp"
#include "core/text/text.hpp"

namespace tavimond {

namespace {

constexpr std::size_t kTitleNameLength = 60;  // characters of a title that name a photo without a file name

void countMatch(ImportSummary& summary, MatchIndex::How how) {
  ++summary.matched;
  switch (how) {
    case MatchIndex::How::asset: ++summary.matchedByAsset; break;
    case MatchIndex::How::name: ++summary.matchedByName; break;
    case MatchIndex::How::title: ++summary.matchedByTitle; break;
  }
}

// Dates compare as text, which is also their calendar order in the form yyyy-mm-dd. An empty
// lastDate sorts before any date and needs no test of its own, whereas an empty firstDate would
// never be replaced without one.
void noteDate(ImportSummary& summary, const std::string& date) {
  if (date.empty()) return;
  if (summary.firstDate.empty() || date < summary.firstDate) summary.firstDate = date;
  if (date > summary.lastDate) summary.lastDate = date;
}

// Leaves by exception, so that a stop passes through the loops and out of the transaction body
// instead of ending with half the rows applied.
void checkStop(const std::stop_token& stop) {
  if (stop.stop_requested()) throw Cancelled();
}

// Tells whether a status gets a decision day: applySubmissions passes an empty day for the other
// statuses.
bool isDecided(SubmissionStatus status) {
  return status == SubmissionStatus::accepted || status == SubmissionStatus::rejected ||
         status == SubmissionStatus::removed;
}

// The report's date: the one given, or else the latest date of its rows.
std::string reportDate(const ParsedFile& file, const ImportRequest& request) {
  // In the search below an empty date sorts lowest, so undated rows do not count, and a file
  // without any dates gives an empty result.
  if (!request.reportDate.empty()) return request.reportDate;
  std::string latest;
  for (const ParsedSubmission& submission : file.submissions) latest = std::max(latest, submission.date);
  for (const ParsedSale& sale : file.sales) latest = std::max(latest, sale.date);
  return latest;
}

// The rows whose natural key a later row of the file repeats (a day listed twice): the later row
// stands for them.
std::vector<bool> supersededRows(const ParsedFile& file) {
  std::vector<bool> superseded(file.sales.size(), false);
  std::set<std::string> later;
  // Walking backwards meets the last row of each key first, and that one is kept. Rows keyed A, B,
  // A give true, false, false. A row without a natural key is never marked.
  for (std::size_t i = file.sales.size(); i-- > 0;) {
    const auto& key = file.sales[i].naturalKey;
    if (key && !later.insert(*key).second) superseded[i] = true;
  }
  return superseded;
}

// An undated row of a file that covers a period of its own: no natural key, and a row hash of this
// reading of the file, so that the same row in another period's file is another sale.
ParsedSale asNewPeriod(ParsedSale sale, const std::string& reading) {
  // Dated rows and rows without a natural key pass through unchanged. For the rest, the same row
  // in the same reading gives the same hash again, so importing that file twice does not make new
  // hashes.
  if (!sale.date.empty() || !sale.naturalKey) return sale;
  sale.naturalKey.reset();
  sale.rowHash = Sha256::hexDigestOf(sale.rowHash + "|period|" + reading);
  return sale;
}

}  // namespace

// Finds the photo of each listed row, or creates it, and then stores the row's status at the
// agency. The index is updated inside the loop, so a photo that one row creates can be found by
// the rows after it and by applySales, which gets the same index.
void PortfolioStore::applySubmissions(const ParsedFile& file, bool createPhotos, const std::string& decidedOn,
                                      const std::stop_token& stop, MatchIndex& index,
                                      ImportSummary& summary) {
  for (const ParsedSubmission& submission : file.submissions) {
    checkStop(stop);
    std::int64_t photoID = 0;
    if (const auto found =
            index.match(submission.agency, submission.assetID, submission.fileName, submission.title)) {
      photoID = found->photoID;
    } else {
      const std::string name = !submission.fileName.empty()
                                   ? submission.fileName
                                   : text::prefixCharacters(submission.title, kTitleNameLength);
      // With neither a file name nor a title there is nothing to call the photo, so the row stays
      // unmatched even when creating is allowed.
      if (!createPhotos || name.empty()) {
        ++summary.unmatchedSubmissions;
        continue;
      }
      const Upserted created = upsertPhoto(
          PhotoInput{.fileName = name, .title = submission.title, .keywords = submission.keywords},
          Clock::now());
      // upsertPhoto can also settle on an existing row, which is not a created photo and is left
      // out of the count.
      if (created.outcome == UpsertOutcome::added) ++summary.photosCreated;
      index.add(created.id, name, submission.title);
      photoID = created.id;
    }
    // An empty id must not be filed: it would replace the id known for this photo at the agency,
    // and fits would then refuse rows that carry the real one.
    if (!submission.assetID.empty()) index.addAsset(submission.agency, submission.assetID, photoID);
    // Two dates go in: the row's own, and the report's date as the decision day.
    switch (setSubmission(photoID, submission.agency, submission.assetID, submission.status,
                          submission.reason, submission.date,
                          isDecided(submission.status) ? decidedOn : std::string())) {
      case Change::added: ++summary.submissionsAdded; break;
      case Change::updated: ++summary.submissionsUpdated; break;
      case Change::unchanged: ++summary.submissionsUnchanged; break;
    }
  }
}

void PortfolioStore::applySales(const ParsedFile& file, const ImportRequest& request,
                                const std::string& reading, std::int64_t importID, MatchIndex& index,
                                ImportSummary& summary) {
  // Taken from the file's own natural keys, before asNewPeriod drops any, so a repeated row is
  // superseded under either meaning of undated amounts.
  const std::vector<bool> superseded = supersededRows(file);
  for (std::size_t row = 0; row < file.sales.size(); ++row) {
    checkStop(request.stop);
    const ParsedSale sale = request.undated == UndatedAmounts::newPeriod
                                ? asNewPeriod(file.sales[row], reading)
                                : file.sales[row];
    // Totals and date range describe the file, not what changed in the store, so superseded and
    // already stored rows are included.
    portfolio::addTo(summary.fileNetMicros[sale.currency], sale.netMicros);
    noteDate(summary, sale.date);
    // Such a row cannot be matched and is not reported as unmatched either; it is written without
    // a photo.
    const bool aggregate = sale.assetID.empty() && sale.fileName.empty() && sale.title.empty();
    const std::optional<MatchIndex::Match> found =
        aggregate ? std::nullopt : index.match(sale.agency, sale.assetID, sale.fileName, sale.title);
    // A superseded row is not written but still runs through the counting below, which keeps the
    // sums right: each row lands once among added, updated or duplicate, and once among matched,
    // aggregate or unmatched.
    const SaleWrite written =
        superseded[row] ? SaleWrite::duplicate
                        : writeSale(sale, found ? std::optional(found->photoID) : std::nullopt, importID);
    switch (written) {
      case SaleWrite::added: ++summary.salesAdded; break;
      case SaleWrite::updated: ++summary.salesUpdated; break;
      case SaleWrite::duplicate: ++summary.salesDuplicate; break;
    }
    if (aggregate) {
      ++summary.aggregateRows;
    } else if (found) {
      countMatch(summary, found->how);
      linkAsset(found->photoID, sale.agency, sale.assetID, sale.date);
      // After a match by name or title, later rows with this asset id match by asset, and rows
      // with another id at the same agency no longer get this photo by its name or title.
      if (!sale.assetID.empty()) index.addAsset(sale.agency, sale.assetID, found->photoID);
    } else {
      summary.unmatched.push_back(UnmatchedRow{sale.rowNumber, sale.assetID, sale.fileName, sale.title,
                                               sale.date, sale.netMicros, sale.currency});
    }
  }
}

// Runs the whole import in one transaction: clear earlier imports if asked, record this one, apply
// submissions and then sales, link older sales, and store the summary text.
ImportSummary PortfolioStore::apply(const ParsedFile& file, const std::string& fileName,
                                    bool createPhotosFromSubmissions, const ImportRequest& request) {
  return inTransaction([&] {
    // Has to come before recordImport, which stores the same file hash: afterwards the new import
    // would be among those deleted.
    if (request.replaceEarlier) deleteImportsOfFile(request.fileHash);
    const std::string reading = PortfolioImporter::reading(file);
    // Recorded first because writeSale needs the id; the summary text follows through finishImport
    // once the counts are final.
    const std::int64_t importID =
        recordImport(fileName, file.agency, Clock::now(), request.fileHash, reading);
    MatchIndex index(photos(), submissions());
    ImportSummary summary{.formatTitle = file.formatTitle,
                          .agency = file.agency,
                          .fileName = fileName,
                          .verifiedFormat = file.verified,
                          .rowsRead = file.rowsRead,
                          .issues = file.issues,
                          .warnings = file.warnings};
    // Submissions go before sales, so that sales in the same file can match the photos and asset
    // ids these rows add to the index.
    applySubmissions(file, createPhotosFromSubmissions, reportDate(file, request), request.stop, index,
                     summary);
    applySales(file, request, reading, importID, index, summary);
    // The photos and asset ids the file brought may be what stored sales name: linked now, a sale
    // imported before the list of its photo counts as it would after it (a photo and its acceptance).
    if (!file.submissions.empty() || summary.matchedByName + summary.matchedByTitle > 0)
      linkUnmatchedSales(index, request.stop);
    finishImport(importID, summary.text());
    return summary;
  });
}

// Runs the sales from unmatchedSales through the index and returns how many got a photo. It opens
// no transaction itself; apply and rematchSales both call it inside theirs. The index learns from
// each link, so a sale linked by name lets a later one with the same asset id match by asset.
std::int64_t PortfolioStore::linkUnmatchedSales(MatchIndex& index, const std::stop_token& stop) {
  std::int64_t linked = 0;
  for (const SaleRow& sale : unmatchedSales()) {
    checkStop(stop);
    const auto found = index.match(sale.agency, sale.agencyAssetID, sale.fileName, sale.title);
    if (!found) continue;
    setPhotoOfSale(sale.id, found->photoID);
    linkAsset(found->photoID, sale.agency, sale.agencyAssetID, sale.date);
    if (!sale.agencyAssetID.empty()) index.addAsset(sale.agency, sale.agencyAssetID, found->photoID);
    ++linked;
  }
  return linked;
}

std::int64_t PortfolioStore::rematchSales() {
  return inTransaction([&] {
    MatchIndex index(photos(), submissions());
    // A default stop token never reports a stop, so this pass runs through every unmatched sale.
    return linkUnmatchedSales(index, {});
  });
}

}  // namespace tavimond
