// The store's read side: whole tables as plain values, and the three main tables read together.

#include <algorithm>
#include <cmath>

#include "core/portfolio/portfolio_store.hpp"

namespace tavimond {

namespace {

// Seconds since 1970 as a time; a value that no time point holds (written by another program) is
// clamped to the nearest one that does.
PortfolioStore::Clock::time_point fromSeconds(double seconds) {
  // In nanoseconds this is 9.2e18, just below the largest signed 64-bit number, about 9.223e18.
  constexpr double kLimit = 9.2e9;  // about 290 years either side of 1970, inside the clock's range
  // Written as a negated comparison so that NaN, which compares false with everything, is caught
  // as well and becomes the lower limit. Converting NaN to an integer below would be undefined.
  if (!(seconds > -kLimit)) seconds = -kLimit;
  if (seconds > kLimit) seconds = kLimit;
  // Whole seconds and the fraction apart, so that a time the store wrote reads back exactly.
  const double whole = std::floor(seconds);
  // Because floor rounds down, the fraction is never negative, even before 1970: -1.25 becomes -2
  // seconds plus 750000000 nanoseconds.
  return PortfolioStore::Clock::time_point(std::chrono::seconds(static_cast<std::int64_t>(whole)) +
                                           std::chrono::nanoseconds(std::llround((seconds - whole) * 1e9)));
}

}  // namespace

std::vector<PortfolioPhoto> PortfolioStore::photos() {
  return db_.query(
      "SELECT id, record_id, path, file_name, content_hash, title, keywords, added FROM photos ORDER BY id",
      {}, [](const SQLRow& row) {
        // Each number is the column's position in the SELECT above, here and in the other readers,
        // so a column added or moved there means renumbering here.
        return PortfolioPhoto{.id = row.integer(0),
                              .recordID = row.optText(1),
                              .path = row.optText(2),
                              .fileName = row.text(3),
                              .contentHash = row.optText(4),
                              .title = row.text(5),
                              .keywords = decode(row.text(6)),
                              .added = fromSeconds(row.real(7))};
      });
}

// Sorted by the row's own id, which is not among the columns returned; a submission refers to its
// photo through photoID.
std::vector<Submission> PortfolioStore::submissions() {
  return db_.query(
      "SELECT photo_id, agency, agency_asset_id, status, reason, submitted_on, decided_on FROM submissions "
      "ORDER BY id",
      {}, [](const SQLRow& row) {
        return Submission{.photoID = row.integer(0),
                          .agency = row.text(1),
                          .agencyAssetID = row.text(2),
                          .status = submissionStatusStored(row.text(3)),
                          .reason = row.text(4),
                          .submittedOn = row.text(5),
                          .decidedOn = row.text(6)};
      });
}

// Undated sales come first, because an empty date sorts before any other text, and the id settles
// the order within one day. unmatchedSales keeps this order, and so rematchSales works through
// sales in it.
std::vector<SaleRow> PortfolioStore::sales() {
  return db_.query(
      "SELECT id, photo_id, agency, agency_asset_id, file_name, title, sale_date, license, quantity, "
      "gross_micros,\n  net_micros, currency FROM sales ORDER BY sale_date, id",
      {}, [](const SQLRow& row) {
        // The photo and the gross amount are read as optional: a sale may have no photo yet, and
        // an unreported gross amount must stay distinct from zero.
        return SaleRow{.id = row.integer(0),
                       .photoID = row.optInteger(1),
                       .agency = row.text(2),
                       .agencyAssetID = row.text(3),
                       .fileName = row.text(4),
                       .title = row.text(5),
                       .date = row.text(6),
                       .license = row.text(7),
                       .quantity = row.integer(8),
                       .grossMicros = row.optInteger(9),
                       .netMicros = row.integer(10),
                       .currency = row.text(11)};
      });
}

// Highest id first, so the list does not depend on the stored import times.
std::vector<ImportRecord> PortfolioStore::imports() {
  return db_.query("SELECT id, file_name, agency, imported, summary FROM imports ORDER BY id DESC", {},
                   [](const SQLRow& row) {
                     return ImportRecord{.id = row.integer(0),
                                         .fileName = row.text(1),
                                         .agency = row.text(2),
                                         .imported = fromSeconds(row.real(3)),
                                         .summary = row.text(4)};
                   });
}

// Reads the whole sales table and filters in memory, so its cost grows with all sales, not just
// the unmatched ones. Aggregate rows are left out because they name no photo and could not be
// matched. The result is a separate list, which lets the caller update sales while going through
// it.
std::vector<SaleRow> PortfolioStore::unmatchedSales() {
  std::vector<SaleRow> all = sales();
  std::erase_if(all, [](const SaleRow& sale) { return sale.photoID.has_value() || sale.isAggregate(); });
  return all;
}

// One transaction around the three reads makes them show the same state. Read separately, a write
// in between could leave a sale or submission pointing to a photo missing from the list. The
// braces also fix the order: photos, submissions, then sales.
PortfolioSnapshot PortfolioStore::snapshot() {
  return db_.transaction(false, [&] { return PortfolioSnapshot{photos(), submissions(), sales()}; });
}

}  // namespace tavimond
