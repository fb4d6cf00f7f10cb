// The store's writes for what agency reports bring: submissions, sales and the record of each import.

#include <array>

#include "core/portfolio/internal/stored_time.hpp"
#include "core/portfolio/parsed_file.hpp"
#include "core/portfolio/portfolio_store.hpp"

namespace tavimond {

namespace {

// The columns setSubmission may change; its equality decides between Change::unchanged and an
// UPDATE.
struct StoredSubmission {
  std::string assetID, status, reason, submittedOn, decidedOn;
  friend bool operator==(const StoredSubmission&, const StoredSubmission&) = default;
};

}  // namespace

// Adds or merges the one row that UNIQUE(photo_id, agency) allows; the agency column is NOCASE, so
// "abc" finds "ABC". The status is replaced each time, while an empty assetID or date keeps the
// stored value, so this call cannot clear them.
PortfolioStore::Change PortfolioStore::setSubmission(std::int64_t photoID, const std::string& agency,
                                                     const std::string& assetID, SubmissionStatus status,
                                                     const std::string& reason,
                                                     const std::string& submittedOn,
                                                     const std::string& decidedOn) {
  const std::string statusText(submissionStatusText(status));
  // Lookup and write share one transaction, so that the merge rests on the row it replaces.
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
    // Take a stored rejected row with the reason "blurred": rejected with an empty reason keeps
    // "blurred", accepted with an empty reason clears it.
    const StoredSubmission merged{
        .assetID = assetID.empty() ? old.assetID : assetID,
        .status = statusText,
        // A reason belongs to its status: an empty one keeps the stored reason only for the same status.
        .reason = !reason.empty() ? reason : (old.status == statusText ? old.reason : std::string()),
        .submittedOn = submittedOn.empty() ? old.submittedOn : submittedOn,
        .decidedOn = decidedOn.empty() ? old.decidedOn : decidedOn,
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

// A link counts as acceptance for a photo with no submission or with one still submitted or
// pending. An accepted, rejected or removed one keeps its status and at most gains a missing asset
// ID.
void PortfolioStore::linkAsset(std::int64_t photoID, const std::string& agency, const std::string& assetID) {
  // No transaction of its own: the status change goes through setSubmission, which has one.
  const auto statuses = db_.query("SELECT status FROM submissions WHERE photo_id = ? AND agency = ?",
                                  {photoID, agency}, [](const SQLRow& row) { return row.text(0); });
  if (statuses.empty() || statuses.front() == "submitted" || statuses.front() == "pending") {
    // The empty dates leave stored ones alone, but the empty reason clears a stored one, because
    // the status changes here.
    setSubmission(photoID, agency, assetID, SubmissionStatus::accepted, "", "", "");
  } else if (!assetID.empty()) {
    // The last condition fills only an empty asset ID; one already stored is not overwritten,
    // unlike in setSubmission.
    db_.run(
        "UPDATE submissions SET agency_asset_id = ? WHERE photo_id = ? AND agency = ? AND "
        "agency_asset_id = ''",
        {assetID, photoID, agency});
  }
}

// Without a natural key only row_hash tells a duplicate from a new sale. With a key, the sale
// stored under it is compared by hash: the same hash is a duplicate, another one means a restated
// sale, updated in place under its old id.
PortfolioStore::SaleWrite PortfolioStore::writeSale(const ParsedSale& sale,
                                                    std::optional<std::int64_t> photoID,
                                                    std::optional<std::int64_t> importID) {
  // The order must match the placeholders of the three statements below. The natural key stands
  // last so that it can be left off or exchanged for the row's id.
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
  if (!sale.naturalKey) {
    // A clash with the UNIQUE row_hash changes no rows instead of failing, which is how a
    // duplicate shows. natural_key stays NULL, which SQLite lets repeat in a UNIQUE column.
    const auto changed = db_.run(
        "INSERT OR IGNORE INTO sales(photo_id, agency, agency_asset_id, file_name, title, sale_date, "
        "license, quantity,\n  gross_micros, net_micros, currency, row_hash, import_id) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)",
        columns);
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
    // The key is new, yet row_hash may belong to a sale stored under another key or none: a
    // duplicate too.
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
  // The last value is now the id for the WHERE. import_id moves to the current import, so
  // deleteImport removes a restated sale with the import that last changed it.
  db_.run(
      "UPDATE sales SET photo_id=COALESCE(?, photo_id), agency=?, agency_asset_id=?, file_name=?, title=?, "
      "sale_date=?, license=?,\n  quantity=?, gross_micros=?, net_micros=?, currency=?, row_hash=?, "
      "import_id=? WHERE id = ?",
      values);
  return SaleWrite::updated;
}

// Replaces the sale's photo outright, where writeSale keeps the old link if it has no new one.
void PortfolioStore::setPhotoOfSale(std::int64_t saleID, std::int64_t photoID) {
  db_.run("UPDATE sales SET photo_id = ? WHERE id = ?", {photoID, saleID});
}

// Comes before the import's sales are written: writeSale takes the returned id as importID, and
// finishImport uses it to fill in the summary, empty until then.
std::int64_t PortfolioStore::recordImport(const std::string& fileName, const std::string& agency,
                                          Clock::time_point now) {
  // The insert and the reading of its identifier under one hold of the lock: another thread's insert
  // cannot come between them.
  return db_.transaction(true, [&] {
    db_.run("INSERT INTO imports(file_name, agency, imported) VALUES(?,?,?)",
            {fileName, agency, portfolio::secondsSince1970(now)});
    return db_.lastInsertID();
  });
}

void PortfolioStore::finishImport(std::int64_t id, const std::string& summary) {
  db_.run("UPDATE imports SET summary = ? WHERE id = ?", {summary, id});
}

void PortfolioStore::deleteImport(std::int64_t id) {
  db_.transaction(true, [&] {
    // Sales go first: import_id is declared ON DELETE SET NULL, so deleting the import row first
    // could clear the link they are found by. Submissions hold no import_id and stay.
    db_.run("DELETE FROM sales WHERE import_id = ?", {id});
    db_.run("DELETE FROM imports WHERE id = ?", {id});
  });
}

}  // namespace tavimond
