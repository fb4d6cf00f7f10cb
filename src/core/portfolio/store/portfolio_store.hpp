#pragma once

// The portfolio database: one SQLite file of the photos the user added, their submissions to agencies,
// the sales read from agency reports and one row per imported report. Nothing else reads or writes the
// file. The store owns its one connection; every operation is safe from any thread (the connection's
// recursive lock serialises them, and a transaction holds it for its whole body).
//
// The file's schema version is kept in `PRAGMA user_version` and moves upward only, one step per
// transaction: 0 (empty), 1 (photos, submissions, sales), 2 (plus imports and `sales.import_id`), 3
// (plus each import's file hash and reading), 4 (the same tables; dated sales keyed by their values and
// acceptances that sales prove dated by them). A file whose version this program cannot read (above 4,
// or negative) is refused untouched. The file and the folders it needs are made for the user alone
// (0600 and 0700; SQLite's journal files take the file's mode), and so is a file that an earlier
// version left readable by others, with its journal files, each time it is opened.
//
// Stored values: times as REAL seconds since 1970, sale dates as year-month-day text, amounts in
// integer millionths, keyword lists as compact JSON array text, absent texts as empty strings, file
// names and paths in NFC. Every write runs in an immediate transaction of its own or in the caller's;
// every database failure is thrown as `PortfolioError` and rolls the outermost transaction back.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_support/app_folders.hpp"
#include "core/portfolio/store/import_request.hpp"
#include "core/portfolio/store/import_summary.hpp"
#include "core/portfolio/store/photo_input.hpp"
#include "core/portfolio/store/portfolio_rows.hpp"
#include "core/portfolio/store/sqlite_database.hpp"
#include "core/portfolio/submission_status.hpp"

namespace tavimond {

class MatchIndex;
struct ParsedFile;
struct ParsedSale;
struct PhotoRecord;

class PortfolioStore {
 public:
  using Clock = std::chrono::system_clock;
  static constexpr int currentSchemaVersion = 5;

  // How many photos one addition added, updated and relinked.
  struct AddResult {
    int added = 0;
    int updated = 0;
    int relinked = 0;
    friend bool operator==(const AddResult&, const AddResult&) = default;
  };
  struct Upserted {
    std::int64_t id = 0;
    UpsertOutcome outcome = UpsertOutcome::added;
    friend bool operator==(const Upserted&, const Upserted&) = default;
  };
  // The result of writing a submission.
  enum class Change { added, updated, unchanged };
  // The result of writing a sale.
  enum class SaleWrite {
    added,      // a row was inserted
    updated,    // the row with the same natural key was rewritten
    duplicate,  // the sale is stored already; nothing changed
  };

  struct InMemory {};
  static constexpr InMemory inMemory{};

  // Creates the file's folders and the file when missing (a failure is thrown as std::system_error),
  // opens the file and migrates it to the smaller of `upTo` and the current version.
  PortfolioStore(const std::filesystem::path& file, int upTo);
  // The user's store, migrated to the current version.
  explicit PortfolioStore(const AppFolders& folders);
  // A private in-memory store at the current version.
  explicit PortfolioStore(InMemory);
  PortfolioStore(const PortfolioStore&) = delete;
  PortfolioStore& operator=(const PortfolioStore&) = delete;

  // The database file; absent for the in-memory store.
  const std::optional<std::filesystem::path>& filePath() const { return file_; }
  // The version stored in the file now; 0 when it cannot be read.
  int schemaVersion();

  // Keyword lists as stored: a compact JSON array ("[]" when empty or when it cannot be written), and
  // read back (text that is not an array of strings gives an empty list).
  static std::string encode(const std::vector<std::string>& keywords);
  static std::vector<std::string> decode(std::string_view text);
  // Canonical composition of a file name or path, before it is stored or compared.
  static std::string nfc(std::string_view text);

  // --- Photos ---

  // Finds the row of the photo (by content hash, then path, then by name a row whose file is gone
  // and whose stored content hash does not contradict the input's) and updates it, or inserts one
  // with `now` as its time added.
  Upserted upsertPhoto(const PhotoInput& input, Clock::time_point now);
  // All inputs in one transaction, each with the time at that moment.
  AddResult addInputs(const std::vector<PhotoInput>& inputs);
  // The batch's records; their files' content hashes are read before the transaction.
  AddResult addPhotos(const std::vector<PhotoRecord>& records);
  // Deletes the row; its submissions go with it and its sales lose their photo.
  void removePhoto(std::int64_t id);

  // --- Submissions, sales and imports ---

  // A submission's status moves forward only: a submitted or pending one never replaces an accepted,
  // rejected or removed one, and a decided one replaces another decided one only when its `decidedOn`
  // (the date of the report that tells it) is not older than the stored one (either empty counts as
  // not older). A status that stays keeps its reason and decision date.
  Change setSubmission(std::int64_t photoID, const std::string& agency, const std::string& assetID,
                       SubmissionStatus status, const std::string& reason, const std::string& submittedOn,
                       const std::string& decidedOn);
  // Records that the agency sold the photo on `saleDate` (yyyy-mm-dd, or empty when unknown): a sale is a
  // report of acceptance dated on its day. A submitted or pending (or missing) submission becomes
  // accepted with that day as its decision day; an accepted one takes the day when it is later than its
  // own. A rejected or removed one keeps its status unless both days are known and the sale is later than
  // the decision, which it then replaces. A submission whose status stays only gains an asset identifier
  // where it has none.
  void linkAsset(std::int64_t photoID, const std::string& agency, const std::string& assetID,
                 const std::string& saleDate);
  // A sale already stored (same row hash, whatever its natural key) is a duplicate; under a stored
  // natural key with another row hash the stored row is rewritten in place, keeping its photo when this
  // sale matches none.
  SaleWrite writeSale(const ParsedSale& sale, std::optional<std::int64_t> photoID,
                      std::optional<std::int64_t> importID);
  void setPhotoOfSale(std::int64_t saleID, std::int64_t photoID);
  // The new import's identifier; its summary is empty until finishImport.
  std::int64_t recordImport(const std::string& fileName, const std::string& agency, Clock::time_point now,
                            const std::string& fileHash = {}, const std::string& reading = {});
  // The imports of a file with this content hash, or nothing (also for the empty hash).
  std::optional<FileImports> importsOfFile(const std::string& fileHash);
  // True when an undated file's rows would lower amounts stored under their natural keys: applied as a
  // running total, the file would take money away. Sales that imports of the file itself brought (its
  // content hash; empty for none) do not count: importing it again replaces or repeats them.
  bool lowersStoredAmounts(const ParsedFile& file, const std::string& fileHash = {});
  // True when a dated sale of the file is stored already (its row hash): the file, read as it was read,
  // repeats sales imported before.
  bool holdsDatedSalesOf(const ParsedFile& file);
  // The months ("yyyy-mm", in order) in which the file's sales meet stored sales of the other kind of
  // report (daily totals against per-photo rows) of the same agency and currency: both would count the
  // same money. An undated sale may be of any month: undated rows of the file meet every month of the
  // other kind stored, and undated rows stored meet every month of the file.
  std::vector<std::string> overlappingMonths(const ParsedFile& file);
  void finishImport(std::int64_t id, const std::string& summary);
  // Deletes the import and every sale it brought; submissions and photos stay.
  void deleteImport(std::int64_t id);
  // Deletes every import of the file with this content hash and the sales they brought.
  void deleteImportsOfFile(const std::string& fileHash);

  // --- Importing reports ---

  // Stores one parsed report in one immediate transaction: records the import, files its submissions
  // under photos (creating photos from an agency's list when asked), writes its sales with their
  // duplicate handling, links them to photos (MatchIndex), links the stored sales without a photo that
  // the photos and asset ids of the file now match (as rematchSales, whatever order the files come in)
  // and stores the summary's text with the import. Any error rolls all of it back and is passed on. The
  // request may ask to delete the earlier imports of the same file first (in the same transaction), tells how
  // undated rows count, gives the report's date for decided statuses, and a stop (Cancelled, all of it rolled
  // back). A sale whose natural key a later row of the same file repeats is left to that row and counted as
  // already imported.
  ImportSummary apply(const ParsedFile& file, const std::string& fileName, bool createPhotosFromSubmissions,
                      const ImportRequest& request = {});
  // Links the sales that matched no photo when they were imported, now that more photos may be known;
  // returns how many were linked. One immediate transaction: an error leaves no link of this call.
  std::int64_t rematchSales();

  // Runs the body in one immediate transaction (or inside the caller's) and returns its result.
  template <class Body>
  auto inTransaction(Body&& body) {
    return db_.transaction(true, std::forward<Body>(body));
  }

  // --- Reading ---

  std::vector<PortfolioPhoto> photos();   // by id
  std::vector<Submission> submissions();  // by id
  std::vector<SaleRow> sales();           // by sale date (undated first), then id
  std::vector<ImportRecord> imports();    // newest first
  std::vector<SaleRow> unmatchedSales();  // no photo and not an aggregate, in sales() order
  PortfolioSnapshot snapshot();           // photos, submissions and sales in one read transaction

  // The connection itself, for statements of the caller's own (and for tests).
  SQLiteDatabase& db() { return db_; }

 private:
  int readVersion();
  void migrate(int target);
  void applySubmissions(const ParsedFile& file, bool createPhotos, const std::string& decidedOn,
                        const std::stop_token& stop, MatchIndex& index, ImportSummary& summary);
  void applySales(const ParsedFile& file, const ImportRequest& request, const std::string& reading,
                  std::int64_t importID, MatchIndex& index, ImportSummary& summary);
  // Links the stored sales without a photo that the index matches (with the acceptance each proves);
  // returns how many. Looks at `stop` between sales.
  std::int64_t linkUnmatchedSales(MatchIndex& index, const std::stop_token& stop);
  std::vector<SaleRow> readSales(const char* where);

  std::optional<std::filesystem::path> file_;
  SQLiteDatabase db_;
};

}  // namespace tavimond
