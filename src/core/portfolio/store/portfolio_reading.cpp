// The store's read side: whole tables as plain values, and the three main tables read together.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <tuple>

#include "core/portfolio/store/internal/stored_time.hpp"
#include "core/portfolio/store/portfolio_store.hpp"

namespace tavimond {

namespace {

ImportRecord importRecord(const SQLRow& row) {
  return ImportRecord{.id = row.integer(0),
                      .fileName = row.text(1),
                      .agency = row.text(2),
                      .imported = portfolio::timeFromSeconds(row.real(3)),
                      .summary = row.text(4),
                      .fileHash = row.text(5),
                      .reading = row.text(6)};
}

// A date's first 16 bytes, big-endian in two words and padded with zero bytes: ordered as the texts
// are, for dates of at most 16 bytes without NUL (every date the importer writes).
struct DateKey {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::uint32_t index = 0;
};

std::optional<DateKey> dateKey(const std::string& date, std::uint32_t index) {
  if (date.size() > 16 || date.find('\0') != std::string::npos) return std::nullopt;
  DateKey key{.index = index};
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint64_t byte = i < date.size() ? static_cast<unsigned char>(date[i]) : 0;
    (i < 8 ? key.high : key.low) |= byte << (8 * (7 - i % 8));
  }
  return key;
}

// Stable order by the date's bytes (SQLite's BINARY order of text), then by position; in place.
void sortByDate(std::vector<SaleRow>& rows) {
  const auto byDate = [](const SaleRow& a, const SaleRow& b) { return a.date < b.date; };
  if (std::is_sorted(rows.begin(), rows.end(), byDate)) return;
  std::vector<DateKey> keys;
  keys.reserve(rows.size());
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    const auto key = dateKey(rows[i].date, i);
    if (!key) {
      std::stable_sort(rows.begin(), rows.end(), byDate);
      return;
    }
    keys.push_back(*key);
  }
  std::sort(keys.begin(), keys.end(), [](const DateKey& a, const DateKey& b) {
    return std::tie(a.high, a.low, a.index) < std::tie(b.high, b.low, b.index);
  });
  // Position i takes the row keys[i].index: follow each cycle of that permutation once.
  std::vector<bool> placed(rows.size(), false);
  for (std::uint32_t start = 0; start < rows.size(); ++start) {
    if (placed[start]) continue;
    SaleRow first = std::move(rows[start]);
    std::uint32_t at = start;
    while (keys[at].index != start) {
      rows[at] = std::move(rows[keys[at].index]);
      placed[at] = true;
      at = keys[at].index;
    }
    rows[at] = std::move(first);
    placed[at] = true;
  }
}

}  // namespace

std::vector<PortfolioPhoto> PortfolioStore::photos() {
  return db_.query(
      "SELECT id, record_id, path, file_name, content_hash, title, keywords, added FROM photos ORDER BY id",
      {}, [](const SQLRow& row) {
        return PortfolioPhoto{.id = row.integer(0),
                              .recordID = row.optText(1),
                              .path = row.optText(2),
                              .fileName = row.text(3),
                              .contentHash = row.optText(4),
                              .title = row.text(5),
                              .keywords = decode(row.text(6)),
                              .added = portfolio::timeFromSeconds(row.real(7))};
      });
}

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

std::vector<SaleRow> PortfolioStore::sales() { return readSales(""); }

std::vector<SaleRow> PortfolioStore::readSales(const char* where) {
  // Read in one pass in row order and ordered by date here: walking the date index would fetch the
  // rows in random order, one page read each, which is several times slower for a large table. The
  // stable sort by the date's bytes gives the order of "ORDER BY sale_date, id".
  std::vector<SaleRow> rows;
  const auto count = db_.query(std::string("SELECT count(*) FROM sales ") + where, {},
                               [](const SQLRow& row) { return row.integer(0); });
  rows.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count.front(), 0)));
  db_.forEachRow(
      std::string("SELECT id, photo_id, agency, agency_asset_id, file_name, title, sale_date, license, "
                  "quantity, gross_micros,\n  net_micros, currency FROM sales ") +
          where + " ORDER BY id",
      {}, [&](const SQLRow& row) {
        rows.push_back(SaleRow{.id = row.integer(0),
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
                               .currency = row.text(11)});
      });
  sortByDate(rows);
  return rows;
}

std::vector<ImportRecord> PortfolioStore::imports() {
  return db_.query(
      "SELECT id, file_name, agency, imported, summary, file_hash, reading FROM imports ORDER BY id DESC", {},
      importRecord);
}

std::optional<FileImports> PortfolioStore::importsOfFile(const std::string& fileHash) {
  if (fileHash.empty()) return std::nullopt;
  return db_.transaction(false, [&]() -> std::optional<FileImports> {
    const auto found = db_.query(
        "SELECT count(*), min(imported),\n"
        "  (SELECT reading FROM imports WHERE file_hash = ?1 ORDER BY id DESC LIMIT 1),\n"
        "  (SELECT count(*) FROM sales WHERE import_id IN (SELECT id FROM imports WHERE file_hash = ?1))\n"
        "FROM imports WHERE file_hash = ?1",
        {fileHash}, [](const SQLRow& row) -> std::optional<FileImports> {
          if (row.integer(0) == 0) return std::nullopt;
          return FileImports{.firstImported = portfolio::timeFromSeconds(row.real(1)),
                             .reading = row.text(2),
                             .sales = row.integer(3)};
        });
    return found.empty() ? std::nullopt : found.front();
  });
}

std::vector<SaleRow> PortfolioStore::unmatchedSales() {
  return readSales("WHERE photo_id IS NULL AND (agency_asset_id != '' OR file_name != '' OR title != '')");
}

PortfolioSnapshot PortfolioStore::snapshot() {
  return db_.transaction(false, [&] { return PortfolioSnapshot{photos(), submissions(), sales()}; });
}

}  // namespace tavimond
