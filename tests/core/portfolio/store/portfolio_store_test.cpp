// The store's file: its schema as another reader sees it, migrations, and files it must refuse.

#include "core/portfolio/store/portfolio_store.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>
#include <limits>

#include "core/portfolio/portfolio_error.hpp"
#include "core/portfolio/reports/delimited_reader.hpp"
#include "core/portfolio/reports/parsed_file.hpp"
#include "core/portfolio/reports/portfolio_importer.hpp"
#include "core/portfolio/store/sqlite_cli.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

using ::testing::HasSubstr;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// Opens stores on new, old, foreign, locked and unwritable files, and looks at the result from
// outside through the sqlite3 program, so the schema and rows are judged by a reader that shares
// no code with the store. The second constructor argument caps the schema version: kLargest asks
// for the newest, and smaller numbers produce files as earlier versions left them. Stores are
// often opened in a block of their own, so that they are closed before the file is read or opened
// again. Refused files are compared with their earlier content to show that the attempt changed
// nothing.
constexpr int kLargest = std::numeric_limits<int>::max();

// Returns a copy of the error so that its parts can be checked after the store is gone. Exceptions
// of other types pass through and fail the test. If nothing is thrown, the failure is recorded and
// an empty error lets the caller go on.
PortfolioError caught(const std::function<void()>& action) {
  try {
    action();
  } catch (const PortfolioError& error) {
    return error;
  }
  ADD_FAILURE() << "no PortfolioError";
  return PortfolioError::empty();
}

// Every column of every table: name, declared type, NOT NULL, default, primary key.
constexpr const char* kColumns =
    "SELECT m.name, p.name, p.type, p.\"notnull\", p.dflt_value, p.pk FROM sqlite_schema m,\n"
    "  pragma_table_info(m.name) p WHERE m.type = 'table' ORDER BY m.name, p.cid;\n";
// Every index: table, name, unique, partial, columns, origin (c: CREATE INDEX, u: UNIQUE constraint).
constexpr const char* kIndexes =
    "SELECT m.name, l.name, l.\"unique\", l.partial,\n"
    "  (SELECT group_concat(name) FROM (SELECT name FROM pragma_index_info(l.name) ORDER BY seqno)),\n"
    "  l.origin FROM sqlite_schema m, pragma_index_list(m.name) l WHERE m.type = 'table' ORDER BY l.name;\n";
// The delete action is included because it decides what happens to the rows that refer to a
// deleted photo or import.
constexpr const char* kForeignKeys =
    "SELECT m.name, f.\"from\", f.\"table\", f.\"to\", f.on_delete FROM sqlite_schema m,\n"
    "  pragma_foreign_key_list(m.name) f WHERE m.type = 'table' ORDER BY m.name, f.\"from\";\n";

// These lines are in the sqlite3 program's own output form, with NULL printed as nothing:
// "photos|path|TEXT|0||0" is a nullable text without default, outside the primary key. The blocks
// are kept per table because the query sorts by table name, and the columns of later versions have
// to be slotted in between.
constexpr const char* kVersion1Columns = R"(photos|id|INTEGER|0||1
photos|record_id|TEXT|0||0
photos|path|TEXT|0||0
photos|file_name|TEXT|1||0
photos|content_hash|TEXT|0||0
photos|title|TEXT|1|''|0
photos|keywords|TEXT|1|'[]'|0
photos|added|REAL|1||0
sales|id|INTEGER|0||1
sales|photo_id|INTEGER|0||0
sales|agency|TEXT|1||0
sales|agency_asset_id|TEXT|1|''|0
sales|file_name|TEXT|1|''|0
sales|title|TEXT|1|''|0
sales|sale_date|TEXT|1|''|0
sales|license|TEXT|1|''|0
sales|quantity|INTEGER|1|1|0
sales|gross_micros|INTEGER|0||0
sales|net_micros|INTEGER|1||0
sales|currency|TEXT|1||0
sales|row_hash|TEXT|1||0
sales|natural_key|TEXT|0||0
)";
// Stands last among the columns of sales, so it has to come between the version 1 block and the
// submissions block.
constexpr const char* kImportIdColumn = "sales|import_id|INTEGER|0||0\n";
constexpr const char* kSubmissionsColumns = R"(submissions|id|INTEGER|0||1
submissions|photo_id|INTEGER|1||0
submissions|agency|TEXT|1||0
submissions|agency_asset_id|TEXT|1|''|0
submissions|status|TEXT|1||0
submissions|reason|TEXT|1|''|0
submissions|submitted_on|TEXT|1|''|0
submissions|decided_on|TEXT|1|''|0
)";
constexpr const char* kImportsColumns = R"(imports|id|INTEGER|0||1
imports|file_name|TEXT|1||0
imports|agency|TEXT|1||0
imports|imported|REAL|1||0
imports|summary|TEXT|1|''|0
)";

// Both columns are NOT NULL with an empty default, which gives imports stored before version 3 a
// value.
constexpr const char* kImportReadingColumns = R"(imports|file_hash|TEXT|1|''|0
imports|reading|TEXT|1|''|0
)";

// The blocks follow the alphabetical order of the tables, imports first and submissions last, as
// the query prints them.
std::string version2Columns() {
  return std::string(kImportsColumns) + kVersion1Columns + kImportIdColumn + kSubmissionsColumns;
}

// The columns of versions 3 to 5: versions 4 and 5 changed stored values only.
std::string version3Columns() {
  return std::string(kImportsColumns) + kImportReadingColumns + kVersion1Columns + kImportIdColumn +
         kSubmissionsColumns;
}

// A version-1 file as an older program wrote it, with one photo, submission and sale.
constexpr const char* kVersion1File = R"(
CREATE TABLE photos(id INTEGER PRIMARY KEY, record_id TEXT, path TEXT, file_name TEXT NOT NULL,
  content_hash TEXT, title TEXT NOT NULL DEFAULT '', keywords TEXT NOT NULL DEFAULT '[]', added REAL NOT NULL);
CREATE UNIQUE INDEX photos_hash ON photos(content_hash) WHERE content_hash IS NOT NULL;
CREATE UNIQUE INDEX photos_path ON photos(path) WHERE path IS NOT NULL;
CREATE INDEX photos_name ON photos(file_name);
CREATE TABLE submissions(id INTEGER PRIMARY KEY,
  photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE, agency TEXT NOT NULL COLLATE NOCASE,
  agency_asset_id TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL CHECK(status IN ('submitted','accepted','rejected','pending','removed')),
  reason TEXT NOT NULL DEFAULT '', submitted_on TEXT NOT NULL DEFAULT '', decided_on TEXT NOT NULL DEFAULT '',
  UNIQUE(photo_id, agency));
CREATE INDEX submissions_asset ON submissions(agency, agency_asset_id);
CREATE TABLE sales(id INTEGER PRIMARY KEY, photo_id INTEGER REFERENCES photos(id) ON DELETE SET NULL,
  agency TEXT NOT NULL COLLATE NOCASE, agency_asset_id TEXT NOT NULL DEFAULT '',
  file_name TEXT NOT NULL DEFAULT '', title TEXT NOT NULL DEFAULT '', sale_date TEXT NOT NULL DEFAULT '',
  license TEXT NOT NULL DEFAULT '', quantity INTEGER NOT NULL DEFAULT 1, gross_micros INTEGER,
  net_micros INTEGER NOT NULL, currency TEXT NOT NULL, row_hash TEXT NOT NULL UNIQUE, natural_key TEXT UNIQUE);
CREATE INDEX sales_photo ON sales(photo_id);
CREATE INDEX sales_date ON sales(sale_date);
INSERT INTO photos VALUES(1, NULL, '/p/a.jpg', 'a.jpg', 'h1', 'Dune', '["sand"]', 1700000000.5);
INSERT INTO submissions VALUES(1, 1, 'Alamy', 'A1', 'accepted', '', '2024-01-02', '');
INSERT INTO sales VALUES(1, 1, 'Alamy', 'A1', 'a.jpg', 'Dune', '2024-02-03', 'RM', 1, NULL, 2500000, 'USD',
  'r1', NULL);
PRAGMA user_version = 1;
)";
// The columns of sales are named one by one because version 2 adds import_id, which a star would
// include. That way the same query fits the file before and after migration.
constexpr const char* kVersion1Rows =
    "SELECT * FROM photos; SELECT * FROM submissions;\n"
    "SELECT id, photo_id, agency, agency_asset_id, file_name, title, sale_date, license, quantity,\n"
    "  gross_micros, net_micros, currency, row_hash, natural_key FROM sales;\n";

TEST(PortfolioStoreFile, ANewFileReachesTheCurrentSchema) {
  TempDir dir;
  // The folder "nested" does not exist yet; opening the store has to create it.
  const auto file = dir / "nested" / "portfolio.sqlite";
  {
    PortfolioStore store(file, kLargest);
    EXPECT_EQ(store.schemaVersion(), 5);
    EXPECT_EQ(store.filePath(), file);
  }
  EXPECT_EQ(testing::sqlite3(file, kColumns), version3Columns());
  // After the table and index names come unique and partial: photos_hash is 1|1, unique only among
  // photos that have a hash. The sqlite_autoindex entries are made by SQLite for the UNIQUE
  // constraints, numbered in the order of declaration.
  EXPECT_EQ(testing::sqlite3(file, kIndexes), R"(imports|imports_file|0|0|file_hash|c
photos|photos_hash|1|1|content_hash|c
photos|photos_name|0|0|file_name|c
photos|photos_path|1|1|path|c
sales|sales_date|0|0|sale_date|c
sales|sales_photo|0|0|photo_id|c
sales|sqlite_autoindex_sales_1|1|0|row_hash|u
sales|sqlite_autoindex_sales_2|1|0|natural_key|u
submissions|sqlite_autoindex_submissions_1|1|0|photo_id,agency|u
submissions|submissions_asset|0|0|agency,agency_asset_id|c
)");
  EXPECT_EQ(testing::sqlite3(file, kForeignKeys), R"(sales|import_id|imports|id|SET NULL
sales|photo_id|photos|id|SET NULL
submissions|photo_id|photos|id|CASCADE
)");
  // Write-ahead logging is recorded in the file itself, so a separate program sees it after the
  // store has closed.
  EXPECT_EQ(testing::sqlite3(file, "PRAGMA user_version; PRAGMA journal_mode; PRAGMA integrity_check;"),
            "5\nwal\nok\n");
}

TEST(PortfolioStoreFile, TheUsersStoreLiesInTheSupportFolder) {
  const AppFolders folders("com.tavimond.portfolio-test");
  PortfolioStore store(folders);
  EXPECT_EQ(store.filePath(), folders.support() / "portfolio.sqlite");
  EXPECT_TRUE(std::filesystem::is_regular_file(folders.portfolio()));

  // A store in memory goes through the same migrations but has no path to report.
  PortfolioStore memory(PortfolioStore::inMemory);
  EXPECT_EQ(memory.filePath(), std::nullopt);
  EXPECT_EQ(memory.schemaVersion(), 5);
}

TEST(PortfolioStoreFile, AFolderThatCannotBeMadeIsThePlatformsError) {
  TempDir dir;
  // A plain file takes the folder's name, so creating the folder fails for any user, root
  // included.
  writeText(dir / "taken", "a file where the folder should be");
  // The failure happens before SQLite is involved, so callers have to expect std::system_error
  // here beside PortfolioError.
  EXPECT_THROW(PortfolioStore(dir / "taken" / "portfolio.sqlite", kLargest), std::system_error);
}

TEST(PortfolioStoreFile, TheFileItsJournalAndNewFoldersAreTheUsersAlone) {
  TempDir dir;
  // Two levels of folder are new, and both must be closed to others, not just the innermost.
  const auto file = dir / "made" / "for" / "portfolio.sqlite";
  PortfolioStore store(file, kLargest);
  ParsedSale sale;
  sale.agency = "Alamy";
  sale.netMicros = 1;
  sale.currency = "USD";
  sale.rowHash = "r";
  // The write gives the log and its shared-memory file something to exist for. The store stays
  // open during the checks because SQLite normally removes both when the last connection closes.
  store.writeSale(sale, std::nullopt, std::nullopt);
  // The mask keeps the nine permission bits and drops special ones such as set-group-id, which a
  // parent folder may pass on.
  const auto mode = [](const std::filesystem::path& path) {
    return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
  };
  using std::filesystem::perms;
  EXPECT_EQ(mode(dir / "made"), perms::owner_all);
  EXPECT_EQ(mode(dir / "made" / "for"), perms::owner_all);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    EXPECT_EQ(mode(file.string() + suffix), perms::owner_read | perms::owner_write);
  }
}

TEST(PortfolioStoreFile, AVersion1FileGainsImportsKeysItsSaleByValueAndDatesTheSold) {
  TempDir dir;
  const auto file = dir / "portfolio.sqlite";
  testing::sqlite3(file, kVersion1File);
  // The expected rows are the old ones with two edits, so any other change made by the migration
  // shows up as a difference.
  std::string rows = testing::sqlite3(file, kVersion1Rows);
  { PortfolioStore store(file, kLargest); }
  // The sale's key is what an import of it gives now; the acceptance it proves carries its day.
  ParsedSale sale;
  // These are the values of the stored sale. The gross amount stays unset because the row has NULL
  // there, and the hash must come out the same as for a fresh import.
  sale.agency = "Alamy";
  sale.assetID = "A1";
  sale.fileName = "a.jpg";
  sale.title = "Dune";
  sale.date = "2024-02-03";
  sale.license = "RM";
  sale.quantity = 1;
  sale.netMicros = 2'500'000;
  sale.currency = "USD";
  rows.replace(rows.find("|r1|"), 4, "|" + PortfolioImporter::RowHasher().hash(sale) + "|");
  // The submission was accepted without a decision date, so its line ends after "2024-01-02|". The
  // migration fills in 2024-02-03, the day of the sale with the same photo and agency.
  rows.replace(rows.find("|2024-01-02|\n"), 13, "|2024-01-02|2024-02-03\n");
  EXPECT_EQ(testing::sqlite3(file, kVersion1Rows), rows);
  // The old sale is attached to no import, and no import is invented for it.
  EXPECT_EQ(testing::sqlite3(file, "SELECT quote(import_id) FROM sales; SELECT count(*) FROM imports;"),
            "NULL\n0\n");
  EXPECT_EQ(testing::sqlite3(file, kColumns), version3Columns());
  EXPECT_EQ(testing::sqlite3(file, "PRAGMA user_version;"), "5\n");
  // There are no imports to print, but the statement would fail if the two columns did not exist.
  EXPECT_EQ(testing::sqlite3(file, "SELECT quote(file_hash), quote(reading) FROM imports;"), "");
}

// A version-3 database keyed every sale by its row's cells. Opened by this version, its dated sales take
// their values' keys: the old file again, and a copy a spreadsheet saved again, add nothing, while equal
// sales stay as many as were stored.
TEST(PortfolioStoreFile, Version4KeysStoredSalesSoThatNoCopyOfAnOldReportAddsThemAgain) {
  TempDir dir;
  const auto file = dir / "portfolio.sqlite";
  // Goes through the real reader and importer, so the row hashes are those of an actual import.
  const auto parse = [](const std::string& rows) {
    return PortfolioImporter::parseAuto(DelimitedReader::read("Asset ID,Date,Earnings\n" + rows));
  };
  // The first two rows are equal on purpose: they are two sales, and must neither merge into one
  // nor be added again.
  const std::string original = "7,2024-03-01,26.40\n7,2024-03-01,26.40\n8,2024-03-02,1.00\n";
  // The same three sales with other date and number spellings: 2024-03-01 as 3/1/2024 and 26.40 as
  // 26.4. Only keys made from the values, not from the cells, match both.
  const std::string resaved = "7,3/1/2024,26.4\n7,3/1/2024,26.4\n8,3/2/2024,1\n";
  {
    // As version 3 stored it: every row under the hash of its cells.
    PortfolioStore old(file, 3);
    ParsedFile report = parse(original);
    // Replaces the importer's current keys with the hashes of the cells, before the report is
    // applied.
    for (ParsedSale& sale : report.sales) sale.rowHash = sale.cellHash;
    EXPECT_EQ(old.apply(report, "march.csv", true).salesAdded, 3);
  }
  PortfolioStore store(file, kLargest);
  for (const std::string& copy : {original, resaved}) {
    SCOPED_TRACE(copy);
    const ImportSummary summary = store.apply(parse(copy), "march.csv", true);
    EXPECT_EQ(summary.salesDuplicate, 3);
    EXPECT_EQ(summary.salesAdded, 0);
  }
  EXPECT_EQ(store.sales().size(), 3u);
  // Two sales of asset 7 are stored and this report holds three equal rows, so exactly the third
  // is new.
  EXPECT_EQ(store.apply(parse(original + "7,2024-03-01,26.40\n"), "march.csv", true).salesAdded, 1);
}

// Version 4 keyed a sale with an asset id by its title and file name too, and took texts as they came:
// a copy of a report saved with other line breaks in a title, and an export in which the agency edited
// a title, added their sales again. Opened by this version, the stored sales take the keys an import
// gives them now (sales that two keys told apart share one, numbered by their order), and no copy adds
// anything; sales an earlier copy doubled keep counting as they did.
TEST(PortfolioStoreFile, Version5KeysSalesByTheirAssetAndTextsInOneForm) {
  TempDir dir;
  const auto parse = [](const std::string& rows) {
    return PortfolioImporter::parseAuto(DelimitedReader::read("Asset ID,Title,Date,Earnings\n" + rows));
  };
  // The first sale has an asset id and the second does not, so the second can only be told by its
  // texts. Its quoted title contains a CR LF line break.
  const std::string original = "1001,Red fox,2024-05-10,28.16\n,\"Fox\r\nat dawn\",2024-05-11,0.38\n";
  // Differs from the original only in the line break, now a bare LF.
  const std::string resaved = "1001,Red fox,2024-05-10,28.16\n,\"Fox\nat dawn\",2024-05-11,0.38\n";
  // The title of the sale with an asset id is edited, which must not matter because the asset
  // identifies it.
  const std::string edited =
      "1001,Red fox in fresh snow,2024-05-10,28.16\n,\"Fox\nat dawn\",2024-05-11,0.38\n";
  {
    // A store that was never migrated shows first what the current keys do: after the original,
    // neither of the other copies adds anything.
    PortfolioStore fresh(dir / "fresh.sqlite", kLargest);
    EXPECT_EQ(fresh.apply(parse(original), "may.csv", true).salesAdded, 2);
    for (const std::string& copy : {resaved, edited})
      EXPECT_EQ(fresh.apply(parse(copy), "may.csv", true).salesAdded, 0);
  }
  const auto file = dir / "portfolio.sqlite";
  {
    // As version 4 stored the three copies: its keys told the title's two forms and the edited title
    // apart (the key of a title without CR and of other ASCII text was the one given now).
    PortfolioStore old(file, 4);
    ParsedFile first = parse(original);
    // Any text that differs serves as an old key here, since what matters is which sales shared
    // one and which did not.
    first.sales[0].rowHash = "v4 1001 Red fox";
    first.sales[1].rowHash = "v4 Fox CR LF at dawn";
    EXPECT_EQ(old.apply(first, "may.csv", true).salesAdded, 2);
    ParsedFile second = parse(resaved);
    // With the first file's key, sale 0 is a duplicate. Sale 1 keeps the key its parse gave, which
    // is not the "CR LF" one, so it alone is added.
    second.sales[0].rowHash = first.sales[0].rowHash;
    EXPECT_EQ(old.apply(second, "may.csv", true).salesAdded, 1);
    ParsedFile third = parse(edited);
    // The other way round: the edited title gives sale 0 a new key and it is added, while sale 1
    // has the key already stored from the second copy.
    third.sales[0].rowHash = "v4 1001 Red fox in fresh snow";
    EXPECT_EQ(old.apply(third, "may.csv", true).salesAdded, 1);
  }
  PortfolioStore store(file, kLargest);
  EXPECT_EQ(store.schemaVersion(), 5);
  // Two sales from the first copy and one from each of the others make four. The migration rekeys
  // them without merging, although pairs of them now describe the same sale.
  EXPECT_EQ(store.sales().size(), 4u);
  for (const std::string& copy : {original, resaved, edited}) {
    SCOPED_TRACE(copy);
    const ImportSummary summary = store.apply(parse(copy), "may.csv", true);
    EXPECT_EQ(summary.salesAdded, 0);
    // Each copy has two rows, and both must be recognised whichever form of the title they bring.
    EXPECT_EQ(summary.salesDuplicate, 2);
  }
  EXPECT_EQ(store.sales().size(), 4u);
  EXPECT_EQ(testing::sqlite3(file, "PRAGMA integrity_check;"), "ok\n");
}

TEST(PortfolioStoreFile, AnEarlierVersionsFileAndJournalsBecomeTheUsersAlone) {
  TempDir dir;
  const auto file = dir / "portfolio.sqlite";
  testing::sqlite3(file, kVersion1File);
  // Left by an earlier version: readable by anyone, and journal files of a run that did not close it.
  writeText(file.string() + "-wal", "");
  writeText(file.string() + "-shm", "");
  const auto mode = [](const std::filesystem::path& path) {
    return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
  };
  // The modes are set explicitly because those of newly made files depend on the process's umask.
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::permissions(file.string() + suffix, std::filesystem::perms(0644));
  PortfolioStore store(file, kLargest);
  EXPECT_EQ(store.schemaVersion(), 5);
  // Checked while the store is open, when all three files are in use, so tightening the database
  // file alone would not be enough.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    EXPECT_EQ(mode(file.string() + suffix), std::filesystem::perms(0600));
  }
}

TEST(PortfolioStoreFile, MigrationStopsAtTheVersionAskedForAndGoesOnLater) {
  TempDir dir;
  const auto file = dir / "portfolio.sqlite";
  { EXPECT_EQ(PortfolioStore(file, 0).schemaVersion(), 0); }
  // A cap of 0 runs no migration at all: the file is opened, but it has neither tables nor
  // indexes.
  EXPECT_EQ(testing::sqlite3(file, "SELECT count(*) FROM sqlite_schema;"), "0\n");
  { EXPECT_EQ(PortfolioStore(file, 1).schemaVersion(), 1); }
  // Version 1 has no imports table and no import_id, so its two blocks follow each other directly.
  EXPECT_EQ(testing::sqlite3(file, kColumns), std::string(kVersion1Columns) + kSubmissionsColumns);
  { EXPECT_EQ(PortfolioStore(file, 0).schemaVersion(), 1); }  // never downward
  { EXPECT_EQ(PortfolioStore(file, 2).schemaVersion(), 2); }
  // Going from 1 to 2 in a later opening gives the same columns as a file taken there in one go
  // would need.
  EXPECT_EQ(testing::sqlite3(file, kColumns), version2Columns());
  // An import of version 2 reads on with an empty file hash and reading.
  testing::sqlite3(file, "INSERT INTO imports(file_name, agency, imported) VALUES('a.csv', 'Alamy', 1.0);");
  {
    PortfolioStore store(file, kLargest);
    EXPECT_EQ(store.schemaVersion(), 5);
    ASSERT_EQ(store.imports().size(), 1u);
    EXPECT_EQ(store.imports()[0].fileHash, "");
    // An empty hash matches nothing, although the stored row holds one. Otherwise imports recorded
    // before version 3 would pass for copies of the same file.
    EXPECT_FALSE(store.importsOfFile(""));
  }
  EXPECT_EQ(testing::sqlite3(file, kColumns), version3Columns());
}

TEST(PortfolioStoreFile, AVersionWithoutAScriptIsRefusedUntouched) {
  struct Case {
    int version;
    const char* sentence;
  };
  // Versions above the supported range and below zero are refused alike, with the same kind of
  // error and the number found in the sentence.
  const Case cases[] = {
      {6,
       "The portfolio database was made by a newer Tavimond (schema 6, this one reads up to 5). Update "
       "Tavimond."},
      {-1,
       "The portfolio database was made by a newer Tavimond (schema -1, this one reads up to 5). Update "
       "Tavimond."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TempDir dir;
    const auto file = dir / "portfolio.sqlite";
    testing::sqlite3(file,
                     "CREATE TABLE later(x); INSERT INTO later VALUES('kept');\nPRAGMA user_version = " +
                         std::to_string(c.version) + ";");
    // The dump lists tables and rows but not the schema version, so that is asked for separately.
    // Comparing both afterwards shows that nothing was migrated or renumbered.
    const std::string dump = testing::sqlite3(file, ".dump\nPRAGMA user_version;");
    const PortfolioError error = caught([&] { PortfolioStore store(file, kLargest); });
    EXPECT_EQ(error.kind(), PortfolioError::Kind::newerSchema);
    EXPECT_EQ(error.found(), c.version);
    EXPECT_EQ(error.supported(), 5);
    EXPECT_EQ(std::string(error.what()), c.sentence);
    EXPECT_EQ(testing::sqlite3(file, ".dump\nPRAGMA user_version;"), dump);
  }
}

TEST(PortfolioStoreFile, AFileThatIsNotADatabaseIsRefusedUnchanged) {
  TempDir dir;
  const auto file = dir / "portfolio.sqlite";
  // SQLite recognises a database by its first bytes, so a page full of one letter is turned down.
  // An empty file would not do here, because SQLite takes that for a new database.
  const std::string bytes(4096, 'x');
  writeText(file, bytes);
  const PortfolioError error = caught([&] { PortfolioStore store(file, kLargest); });
  EXPECT_EQ(error.code(), 26);  // SQLITE_NOTADB
  EXPECT_EQ(error.message(), "file is not a database");
  EXPECT_EQ(readText(file), bytes);
}

// Makes a file unwritable for the rest of the scope: immutable for root (who may write any mode),
// mode 0444 for anyone else.
class UnwritableFile {
 public:
  // Setting and clearing are tied to the scope because the temporary folder cannot delete an
  // immutable file. The object must therefore be destroyed before the folder.
  explicit UnwritableFile(const std::filesystem::path& file) : file_(file) { set(true); }
  ~UnwritableFile() { set(false); }

 private:
  void set(bool on) {
    // Mode bits are enough for an ordinary user and need no privilege; the immutable flag can only
    // be changed by a privileged process.
    if (::geteuid() != 0) {
      std::filesystem::permissions(file_, on ? std::filesystem::perms(0444) : std::filesystem::perms(0644));
      return;
    }
    // Opened for reading only, since an immutable file refuses to be opened for writing, even when
    // the aim is to clear the flag.
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    ASSERT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
    // Only the one bit is changed and the rest are written back as read, so the file's other
    // attributes survive.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ASSERT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
    ::close(fd);
  }
  std::filesystem::path file_;
};

TEST(PortfolioStoreFile, AReadOnlyFileThatNeedsMigratingIsRefusedUnchanged) {
  TempDir dir;
  const auto file = dir / "portfolio.sqlite";
  // A version 1 file makes opening require a write; that write is what gets refused.
  testing::sqlite3(file, kVersion1File);
  const std::string bytes = readText(file);
  {
    UnwritableFile unwritable(file);
    const PortfolioError error = caught([&] { PortfolioStore store(file, kLargest); });
    EXPECT_EQ(error.kind(), PortfolioError::Kind::sqlite);
    EXPECT_EQ(error.code(), 8);  // SQLITE_READONLY
    EXPECT_EQ(error.message(), "attempt to write a readonly database");
  }
  // Compared byte by byte, after the file is writable again, so even a change to the header would
  // show.
  EXPECT_EQ(readText(file), bytes);
}

TEST(PortfolioStoreFile, AWriteLockHeldPastTheBusyTimeoutIsRefused) {
  TempDir dir;
  const auto file = dir / "portfolio.sqlite";
  { PortfolioStore store(file, kLargest); }
  {
    // The lock is held with an uncommitted row. The file is already at the current version, so the
    // refusal comes from the lock and not from a pending migration.
    testing::HeldWriteLock lock(file,
                                "INSERT INTO imports(file_name, agency, imported) VALUES('held', 'x', 0);");
    const PortfolioError error = caught([&] { PortfolioStore store(file, kLargest); });
    EXPECT_EQ(error.code(), 5);  // SQLITE_BUSY, after the 5 s busy timeout
    EXPECT_EQ(error.message(), "database is locked");
  }
  PortfolioStore store(file, kLargest);
  // The held row was never committed, so once the lock is gone the store opens normally and shows
  // no import.
  EXPECT_TRUE(store.imports().empty());
  EXPECT_EQ(testing::sqlite3(file, "PRAGMA integrity_check;"), "ok\n");
}

TEST(PortfolioStoreFile, TheFilesConstraintsAndForeignKeyActions) {
  TempDir dir;
  const auto file = dir / "portfolio.sqlite";
  { PortfolioStore store(file, kLargest); }
  // Photo 1 takes a path, a hash and an agency for the refused statements to collide with. Photos
  // 2 and 3 have neither path nor hash, which the partial unique indexes must allow more than
  // once.
  testing::sqlite3(
      file,
      "INSERT INTO photos(id, path, file_name, content_hash, added) VALUES\n"
      "  (1, '/a.jpg', 'a.jpg', 'h1', 0), (2, NULL, 'b.jpg', NULL, 0), (3, NULL, 'c.jpg', NULL, 0);\n"
      "INSERT INTO submissions(photo_id, agency, status) VALUES(1, 'Alamy', 'accepted');\n");
  struct Case {
    const char* statement;
    const char* failure;
  };
  // "ALAMY" collides with the stored "Alamy" because the agency column compares without case.
  // "sold" is not among the statuses the CHECK lists, and its photo has no submission yet, so no
  // other rule can refuse it first.
  const Case refused[] = {
      {"INSERT INTO photos(path, file_name, added) VALUES('/a.jpg', 'x', 0);", "photos.path"},
      {"INSERT INTO photos(content_hash, file_name, added) VALUES('h1', 'x', 0);", "photos.content_hash"},
      {"INSERT INTO submissions(photo_id, agency, status) VALUES(1, 'ALAMY', 'pending');",
       "submissions.photo_id, submissions.agency"},
      {"INSERT INTO submissions(photo_id, agency, status) VALUES(2, 'Alamy', 'sold');", "CHECK constraint"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.statement);
    const testing::Sqlite3Run run = testing::runSqlite3(file, c.statement);
    EXPECT_NE(run.exitCode, 0);
    // The message must name the constraint, since a typing error in the statement would also give
    // a non-zero exit code.
    EXPECT_THAT(run.printed, HasSubstr(c.failure));
  }
  EXPECT_EQ(
      testing::sqlite3(file, "SELECT count(*) FROM photos WHERE path IS NULL AND content_hash IS NULL;"),
      "2\n");  // NULLs never conflict

  PortfolioStore store(file, kLargest);
  // The import and sale are added by another program while the store is open, so the store has to
  // read them from the file afterwards.
  testing::sqlite3(file,
                   "INSERT INTO imports(id, file_name, agency, imported) VALUES(7, 'r.csv', 'Alamy', 0);\n"
                   "INSERT INTO sales(photo_id, agency, net_micros, currency, row_hash, import_id)\n"
                   "  VALUES(1, 'Alamy', 1, 'USD', 'r1', 7);\n");
  // The submission goes with its photo, while the sale stays and only loses its link: income must
  // not disappear with a picture.
  store.removePhoto(1);
  EXPECT_TRUE(store.submissions().empty());
  ASSERT_EQ(store.sales().size(), 1u);
  EXPECT_EQ(store.sales().front().photoID, std::nullopt);
  // Deleting the import row alone (the store deletes its sales first) leaves the sale without one.
  testing::sqlite3(file, "PRAGMA foreign_keys = ON; DELETE FROM imports WHERE id = 7;");
  EXPECT_EQ(testing::sqlite3(file, "SELECT quote(import_id) FROM sales;"), "NULL\n");
}

TEST(PortfolioStoreValues, KeywordListsAreCompactJsonAndAnythingElseReadsAsNone) {
  // A slash is written as "\/" and the accented letter as plain UTF-8. One keyword with an invalid
  // byte turns the whole list into "[]", not just that entry.
  const std::pair<std::vector<std::string>, std::string> written[] = {
      {{}, "[]"},
      {{"sky", "blue sea"}, R"(["sky","blue sea"])"},
      {{"a/b", "say \"hi\"", "caf\xC3\xA9"},
       R"(["a\/b","say \"hi\"","caf)"
       "\xC3\xA9"
       R"("])"},
      {{"bad \xFF byte"}, "[]"},  // cannot be written as JSON
  };
  for (const auto& [keywords, text] : written) {
    SCOPED_TRACE(text);
    EXPECT_EQ(PortfolioStore::encode(keywords), text);
    // Where the text is "[]" there is nothing to read back: the list with the invalid byte is not
    // recoverable from it.
    if (text != "[]") {
      EXPECT_EQ(PortfolioStore::decode(text), keywords);
    }
  }
  const std::pair<std::string, std::vector<std::string>> read[] = {
      {R"([ "sky" , "sea" ])", {"sky", "sea"}},
      {R"(["caf\u00e9"])", {"caf\xC3\xA9"}},
      {R"(["a,b","c"])", {"a,b", "c"}},
      {"", {}},
      {"not json", {}},
      {R"({"a": "b"})", {}},
      {R"(["x", 3])", {}},
      {R"(["x",])", {}},
      {R"(["x""y"])", {}},
      {R"(["x")", {}},
      {"[\"bad \xFF byte\"]", {}},
  };
  for (const auto& [text, keywords] : read) {
    SCOPED_TRACE(text);
    EXPECT_EQ(PortfolioStore::decode(text), keywords);
  }
}

}  // namespace
}  // namespace tavimond
