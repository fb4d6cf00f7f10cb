// The store's writes for what agency reports bring: submissions, sales and the record of each import.

#include <array>
#include <map>
#include <set>
#include <tuple>

#include "core/portfolio/reports/parsed_file.hpp"
#include "core/portfolio/store/internal/stored_time.hpp"
#include "core/portfolio/store/portfolio_store.hpp"

namespace tavimond {

namespace {

// Merges what reports say into the stored rows, so that a sale met again is not stored twice and a
// restated one is corrected in place. setSubmission builds the merged row as a StoredSubmission
// and writes only when it differs from the stored one. linkAsset takes a sale as proof of
// acceptance and passes status changes to setSubmission. recordImport comes before writeSale,
// which stores the import's ID with each sale it writes; the delete methods find the sales by that
// ID.
struct StoredSubmission {
  std::string assetID, status, reason, submittedOn, decidedOn;
  friend bool operator==(const StoredSubmission&, const StoredSubmission&) = default;
};

bool isDecided(SubmissionStatus status) {
  return status == SubmissionStatus::accepted || status == SubmissionStatus::rejected ||
         status == SubmissionStatus::removed;
}

// Whether a report's status may take the place of the stored one: never an undecided one over a
// decision, and a decision over another only from a report that is not older.
bool replacesStatus(const StoredSubmission& old, SubmissionStatus status, const std::string& decidedOn) {
  if (!isDecided(submissionStatusStored(old.status))) return true;
  if (!isDecided(status)) return false;
  // Dates compare as text, which follows time for year-month-day: a rejection of "2024-03-02"
  // replaces an acceptance of "2024-02-28", but not the reverse. On equal dates, or with one
  // missing, the incoming decision wins.
  return decidedOn.empty() || old.decidedOn.empty() || decidedOn >= old.decidedOn;
}

}  // namespace

PortfolioStore::Change PortfolioStore::setSubmission(std::int64_t photoID, const std::string& agency,
                                                     const std::string& assetID, SubmissionStatus status,
                                                     const std::string& reason,
                                                     const std::string& submittedOn,
                                                     const std::string& decidedOn) {
  const std::string statusText(submissionStatusText(status));
  return db_.transaction(true, [&] {
    const auto stored = db_.query(
        "SELECT agency_asset_id, status, reason, submitted_on, decided_on FROM submissions\n"
        "WHERE photo_id = ? AND agency = ?",
        {photoID, agency}, [](const SQLRow& row) {
          return StoredSubmission{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4)};
        });
    if (stored.empty()) {
      db_.run(
          "INSERT INTO submissions(photo_id, agency, agency_asset_id, status, reason, submitted_on, "
          "decided_on)\nVALUES(?,?,?,?,?,?,?)",
          {photoID, agency, assetID, statusText, reason, submittedOn, decidedOn});
      return Change::added;
    }
    const StoredSubmission& old = stored.front();
    const bool replaces = replacesStatus(old, status, decidedOn);
    // Empty input keeps the stored text. Asset ID and submission date are taken even when the
    // status is not replaced; status, reason and decision date only when it is. Stored rejected
    // with reason "noise" and incoming accepted without a reason give an empty reason.
    const StoredSubmission merged{
        .assetID = assetID.empty() ? old.assetID : assetID,
        .status = replaces ? statusText : old.status,
        // A reason belongs to its status: an empty one keeps the stored reason only for the same status.
        .reason = !replaces
                      ? old.reason
                      : (!reason.empty() ? reason : (old.status == statusText ? old.reason : std::string())),
        .submittedOn = submittedOn.empty() ? old.submittedOn : submittedOn,
        .decidedOn = !replaces || decidedOn.empty() ? old.decidedOn : decidedOn,
    };
    if (merged == old) return Change::unchanged;
    db_.run(
        "UPDATE submissions SET agency_asset_id = ?, status = ?, reason = ?, submitted_on = ?, decided_on = "
        "?\n"
        "WHERE photo_id = ? AND agency = ?",
        {merged.assetID, merged.status, merged.reason, merged.submittedOn, merged.decidedOn, photoID,
         agency});
    return Change::updated;
  });
}

// Records that a photo sold at an agency. With no submission, or an undecided one, it becomes
// accepted as of the sale date. A decided one keeps its status unless the sale is later than a
// rejection or removal; otherwise only a missing asset ID and an older acceptance date are brought
// up to date.
void PortfolioStore::linkAsset(std::int64_t photoID, const std::string& agency, const std::string& assetID,
                               const std::string& saleDate) {
  // No transaction of its own: a status change goes through setSubmission, which has one.
  struct Stored {
    std::string status, decidedOn;
  };
  const auto stored =
      db_.query("SELECT status, decided_on FROM submissions WHERE photo_id = ? AND agency = ?",
                {photoID, agency}, [](const SQLRow& row) {
                  return Stored{row.text(0), row.text(1)};
                });
  const auto accept = [&] {
    setSubmission(photoID, agency, assetID, SubmissionStatus::accepted, "", "", saleDate);
  };
  if (stored.empty() || !isDecided(submissionStatusStored(stored.front().status))) return accept();
  const std::string& status = stored.front().status;
  const std::string& decidedOn = stored.front().decidedOn;
  // Removed on 2024-01-10 and sold on 2024-02-01 gives accepted with the date 2024-02-01. If
  // either date is missing, the order is unknown and the stored decision stays.
  if (status != "accepted" && !saleDate.empty() && !decidedOn.empty() && saleDate > decidedOn)
    return accept();
  if (!assetID.empty()) {
    db_.run(
        "UPDATE submissions SET agency_asset_id = ? WHERE photo_id = ? AND agency = ? AND "
        "agency_asset_id = ''",
        {assetID, photoID, agency});
  }
  // An acceptance is as recent as its latest sale.
  if (status == "accepted" && !saleDate.empty() && saleDate > decidedOn) {
    db_.run("UPDATE submissions SET decided_on = ? WHERE photo_id = ? AND agency = ?",
            {saleDate, photoID, agency});
  }
}

// Known content is a duplicate, and a new natural key is inserted. A known key with another row
// hash is a restated sale: its row is updated, so that it does not count twice in totals. A sale
// without a key has only its row hash to be recognised by.
PortfolioStore::SaleWrite PortfolioStore::writeSale(const ParsedSale& sale,
                                                    std::optional<std::int64_t> photoID,
                                                    std::optional<std::int64_t> importID) {
  // The order must match the column lists and placeholders below. The natural key comes last so
  // that the 13 values before it serve the insert without a key, and its slot can be reused by the
  // update.
  std::array<SQLValue, 14> values{SQLValue::opt(photoID),
                                  sale.agency,
                                  sale.assetID,
                                  nfc(sale.fileName),
                                  sale.title,
                                  sale.date,
                                  sale.license,
                                  static_cast<std::int64_t>(sale.quantity),
                                  SQLValue::opt(sale.grossMicros),
                                  sale.netMicros,
                                  sale.currency,
                                  sale.rowHash,
                                  SQLValue::opt(importID),
                                  SQLValue::opt(sale.naturalKey)};
  const std::span<const SQLValue> columns(values.data(), 13);
  // Content stored already, under this natural key or another one (an undated export that dropped or
  // reordered rows gives its rows other positions): nothing to write.
  if (!db_.query("SELECT 1 FROM sales WHERE row_hash = ?", {sale.rowHash}, [](const SQLRow&) { return 1; })
           .empty()) {
    return SaleWrite::duplicate;
  }
  if (!sale.naturalKey) {
    const auto changed = db_.run(
        "INSERT OR IGNORE INTO sales(photo_id, agency, agency_asset_id, file_name, title, sale_date, "
        "license, quantity,\n  gross_micros, net_micros, currency, row_hash, import_id) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)",
        columns);
    // OR IGNORE turns a uniqueness conflict into zero changed rows, reported here as a duplicate.
    return changed > 0 ? SaleWrite::added : SaleWrite::duplicate;
  }
  struct Stored {
    std::int64_t id;
    std::string rowHash;
  };
  const auto stored = db_.query("SELECT id, row_hash FROM sales WHERE natural_key = ?", {*sale.naturalKey},
                                [](const SQLRow& row) {
                                  return Stored{row.integer(0), row.text(1)};
                                });
  if (stored.empty()) {
    const auto changed = db_.run(
        "INSERT OR IGNORE INTO sales(photo_id, agency, agency_asset_id, file_name, title, sale_date, "
        "license, quantity,\n  gross_micros, net_micros, currency, row_hash, import_id, natural_key) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        values);
    return changed > 0 ? SaleWrite::added : SaleWrite::duplicate;
  }
  if (stored.front().rowHash == sale.rowHash) return SaleWrite::duplicate;
  // A restated sale that matches no photo this time keeps the photo it was linked to.
  values[13] = stored.front().id;
  // The last slot now holds the row's id for the WHERE clause, and the natural key stays as
  // stored. import_id is replaced too, so the row then belongs to this import and is deleted with
  // it.
  db_.run(
      "UPDATE sales SET photo_id=COALESCE(?, photo_id), agency=?, agency_asset_id=?, file_name=?, title=?, "
      "sale_date=?, license=?,\n  quantity=?, gross_micros=?, net_micros=?, currency=?, row_hash=?, "
      "import_id=? WHERE id = ?",
      values);
  return SaleWrite::updated;
}

void PortfolioStore::setPhotoOfSale(std::int64_t saleID, std::int64_t photoID) {
  db_.run("UPDATE sales SET photo_id = ? WHERE id = ?", {photoID, saleID});
}

// Must run before the sales are written, as writeSale takes the returned ID; the summary is left
// out until finishImport sets it.
std::int64_t PortfolioStore::recordImport(const std::string& fileName, const std::string& agency,
                                          Clock::time_point now, const std::string& fileHash,
                                          const std::string& reading) {
  // The insert and the reading of its identifier under one hold of the lock: another thread's insert
  // cannot come between them.
  return db_.transaction(true, [&] {
    db_.run("INSERT INTO imports(file_name, agency, imported, file_hash, reading) VALUES(?,?,?,?,?)",
            {fileName, agency, portfolio::secondsSince1970(now), fileHash, reading});
    return db_.lastInsertID();
  });
}

void PortfolioStore::finishImport(std::int64_t id, const std::string& summary) {
  db_.run("UPDATE imports SET summary = ? WHERE id = ?", {summary, id});
}

// Tells whether the file would reduce a stored undated sale, for instance from 5,000,000 net
// micros to 4,000,000. Only amounts in the same currency are compared, and sales without a natural
// key are passed over, having nothing to be found by.
bool PortfolioStore::lowersStoredAmounts(const ParsedFile& file, const std::string& fileHash) {
  return db_.transaction(false, [&] {
    for (const ParsedSale& sale : file.sales) {
      if (!sale.date.empty() || !sale.naturalKey) continue;
      // Sales from imports of the same bytes are left out, unless the file hash is empty. The IS
      // NULL test is needed because NULL NOT IN a non-empty list yields NULL in SQL, which would
      // drop sales that belong to no import.
      const auto stored = db_.query(
          "SELECT net_micros FROM sales WHERE natural_key = ?1 AND currency = ?2 AND\n"
          "  (?3 = '' OR import_id IS NULL OR import_id NOT IN (SELECT id FROM imports WHERE file_hash = "
          "?3))",
          {*sale.naturalKey, sale.currency, fileHash}, [](const SQLRow& row) { return row.integer(0); });
      if (!stored.empty() && stored.front() > sale.netMicros) return true;
    }
    return false;
  });
}

// One dated sale whose row hash is stored is enough; a file with undated sales only gives false.
bool PortfolioStore::holdsDatedSalesOf(const ParsedFile& file) {
  return db_.transaction(false, [&] {
    for (const ParsedSale& sale : file.sales) {
      if (sale.date.empty()) continue;
      if (!db_.query("SELECT 1 FROM sales WHERE row_hash = ?", {sale.rowHash},
                     [](const SQLRow&) { return 1; })
               .empty())
        return true;
    }
    return false;
  });
}

// Finds the months where daily totals and per-photo rows of the same agency and currency meet, and
// so may count the same money twice. Each group of the file is checked against stored rows of the
// opposite kind; the months come back ascending and without repeats.
std::vector<std::string> PortfolioStore::overlappingMonths(const ParsedFile& file) {
  // The file's sales by agency, currency and kind (true for daily totals, which name no photo): their
  // months, and whether some have no date, which may then be any month.
  struct Sales {
    std::set<std::string> months;
    bool undated = false;
  };
  std::map<std::tuple<std::string, std::string, bool>, Sales> kinds;
  for (const ParsedSale& sale : file.sales) {
    const bool total = sale.assetID.empty() && sale.fileName.empty() && sale.title.empty();
    Sales& sales = kinds[{sale.agency, sale.currency, total}];
    if (sale.date.size() >= 7) sales.months.insert(sale.date.substr(0, 7));
    if (sale.date.empty()) sales.undated = true;
  }
  // Stored sales of the other kind: `otherKind` 1 for daily totals, 0 for per-photo rows.
  constexpr const char* kOtherKind =
      "agency = ?1 AND currency = ?2 AND (agency_asset_id = '' AND file_name = '' AND title = '') = ?3";
  std::set<std::string> months;
  db_.transaction(false, [&] {
    for (const auto& [key, sales] : kinds) {
      const auto& [agency, currency, total] = key;
      const std::int64_t otherKind = total ? 0 : 1;
      const auto one = [](const SQLRow&) { return 1; };
      for (const std::string& month : sales.months) {
        if (months.contains(month)) continue;
        // "~" sorts after the digits and the hyphen, so the range from "2024-03" to "2024-03~"
        // takes in "2024-03-31" but not "2024-04-01".
        if (!db_.query(std::string("SELECT 1 FROM sales WHERE ") + kOtherKind +
                           " AND sale_date >= ?4 AND sale_date < ?5 LIMIT 1",
                       {agency, currency, otherKind, month, month + "~"}, one)
                 .empty())
          months.insert(month);
      }
      // Undated rows of the file may fall in any month, so every stored month of the other kind is
      // reported, even one the file does not name.
      if (sales.undated) {
        for (std::string& month :
             db_.query(std::string("SELECT DISTINCT substr(sale_date, 1, 7) FROM sales WHERE ") + kOtherKind +
                           " AND length(sale_date) >= 7",
                       {agency, currency, otherKind}, [](const SQLRow& row) { return row.text(0); }))
          months.insert(std::move(month));
      }
      // The reverse case: a stored undated row may overlap any month of the file. When both sides
      // are undated there is no month to name, and none is added.
      if (!sales.months.empty() &&
          !db_.query(std::string("SELECT 1 FROM sales WHERE ") + kOtherKind + " AND sale_date = '' LIMIT 1",
                     {agency, currency, otherKind}, one)
               .empty())
        months.insert(sales.months.begin(), sales.months.end());
    }
  });
  return {months.begin(), months.end()};
}

void PortfolioStore::deleteImportsOfFile(const std::string& fileHash) {
  // Imports can be stored with an empty hash, and unrelated ones would all match it.
  if (fileHash.empty()) return;
  db_.transaction(true, [&] {
    // Sales go first: the subquery finds them through the import rows that the next statement
    // deletes.
    db_.run("DELETE FROM sales WHERE import_id IN (SELECT id FROM imports WHERE file_hash = ?)", {fileHash});
    db_.run("DELETE FROM imports WHERE file_hash = ?", {fileHash});
  });
}

// Removes a single import even when the same file was imported several times. Sales that a later
// import restated carry that import's ID and stay.
void PortfolioStore::deleteImport(std::int64_t id) {
  db_.transaction(true, [&] {
    db_.run("DELETE FROM sales WHERE import_id = ?", {id});
    db_.run("DELETE FROM imports WHERE id = ?", {id});
  });
}

}  // namespace tavimond
