// The schema's steps from version 0 to the current one.

#include <array>
#include <string>
#include <vector>

#include "core/portfolio/reports/parsed_file.hpp"
#include "core/portfolio/reports/portfolio_importer.hpp"
#include "core/portfolio/store/internal/migrations.hpp"
#include "core/portfolio/store/portfolio_store.hpp"
#include "core/portfolio/store/sqlite_database.hpp"

namespace tavimond::portfolio {
namespace {

// Each stored dated sale takes the key an import now gives it: its values, and how many equal sales
// were stored before it (by id). A file of n equal sales keys them #1 to #n, so it adds nothing where n
// or more are stored; sales that an earlier copy doubled keep counting as they did. A sale's new key may
// be another's old one (two sales that only the new key calls equal), so the sales whose key changes
// first give up their old keys.
void keyDatedSalesByValue(SQLiteDatabase& db) {
  struct Keyed {
    std::int64_t id;
    std::string key;
  };
  PortfolioImporter::RowHasher hasher;
  std::vector<Keyed> keyed = db.query(
      "SELECT id, agency, agency_asset_id, file_name, title, sale_date, license, quantity, gross_micros,\n"
      "  net_micros, currency, row_hash FROM sales WHERE sale_date != '' ORDER BY id",
      {}, [&hasher](const SQLRow& row) {
        ParsedSale sale;
        sale.agency = row.text(1);
        sale.assetID = row.text(2);
        sale.fileName = row.text(3);
        sale.title = row.text(4);
        sale.date = row.text(5);
        sale.license = row.text(6);
        sale.quantity = row.integer(7);
        sale.grossMicros = row.optInteger(8);
        sale.netMicros = row.integer(9);
        sale.currency = row.text(10);
        std::string key = hasher.hash(sale);
        return Keyed{row.integer(0), key == row.text(11) ? std::string() : std::move(key)};
      });
  std::erase_if(keyed, [](const Keyed& sale) { return sale.key.empty(); });
  // The keys fall all over the row hash index: a cache that holds it keeps the rewrite off the disk.
  db.exec("PRAGMA cache_size = -65536");
  for (const Keyed& sale : keyed)
    db.run("UPDATE sales SET row_hash = 'rekeyed ' || id WHERE id = ?", {sale.id});
  for (const Keyed& sale : keyed) db.run("UPDATE sales SET row_hash = ? WHERE id = ?", {sale.key, sale.id});
  db.exec("PRAGMA cache_size = -2000");
}

// A sale used to mark its photo accepted without a decision day, and an empty day counted as not older
// than any list: an older list could then make a sold photo rejected. A photo's acceptance at an agency
// now carries the day of its latest sale there; a rejection or removal dated before that sale was such
// an older list's, and gives way to the acceptance the sale proves.
void dateDecisionsBySales(SQLiteDatabase& db) {
  db.exec(R"(UPDATE submissions SET decided_on = max(decided_on, (
  SELECT coalesce(max(s.sale_date), '') FROM sales s
  WHERE s.photo_id = submissions.photo_id AND s.agency = submissions.agency AND s.sale_date != ''))
WHERE status = 'accepted';
UPDATE submissions SET status = 'accepted', reason = '', decided_on = (
  SELECT max(s.sale_date) FROM sales s
  WHERE s.photo_id = submissions.photo_id AND s.agency = submissions.agency AND s.sale_date != '')
WHERE status IN ('rejected', 'removed') AND decided_on != '' AND decided_on < (
  SELECT coalesce(max(s.sale_date), '') FROM sales s
  WHERE s.photo_id = submissions.photo_id AND s.agency = submissions.agency AND s.sale_date != '');
)");
}

// Version 3 keyed every sale by the cells of its report row, so that a copy of the report that a
// spreadsheet saved again (other date and number forms) imported every dated sale a second time.
void toVersion4(SQLiteDatabase& db) {
  keyDatedSalesByValue(db);
  dateDecisionsBySales(db);
}

constexpr std::array<Migration, 5> kMigrations{{
    // 0 to 1: photos, submissions and sales with their indexes.
    {R"(CREATE TABLE photos(
  id INTEGER PRIMARY KEY,
  record_id TEXT,
  path TEXT,
  file_name TEXT NOT NULL,
  content_hash TEXT,
  title TEXT NOT NULL DEFAULT '',
  keywords TEXT NOT NULL DEFAULT '[]',
  added REAL NOT NULL
);
CREATE UNIQUE INDEX photos_hash ON photos(content_hash) WHERE content_hash IS NOT NULL;
CREATE UNIQUE INDEX photos_path ON photos(path) WHERE path IS NOT NULL;
CREATE INDEX photos_name ON photos(file_name);
CREATE TABLE submissions(
  id INTEGER PRIMARY KEY,
  photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  agency TEXT NOT NULL COLLATE NOCASE,
  agency_asset_id TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL CHECK(status IN ('submitted', 'accepted', 'rejected', 'pending', 'removed')),
  reason TEXT NOT NULL DEFAULT '',
  submitted_on TEXT NOT NULL DEFAULT '',
  decided_on TEXT NOT NULL DEFAULT '',
  UNIQUE(photo_id, agency)
);
CREATE INDEX submissions_asset ON submissions(agency, agency_asset_id);
CREATE TABLE sales(
  id INTEGER PRIMARY KEY,
  photo_id INTEGER REFERENCES photos(id) ON DELETE SET NULL,
  agency TEXT NOT NULL COLLATE NOCASE,
  agency_asset_id TEXT NOT NULL DEFAULT '',
  file_name TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT '',
  sale_date TEXT NOT NULL DEFAULT '',
  license TEXT NOT NULL DEFAULT '',
  quantity INTEGER NOT NULL DEFAULT 1,
  gross_micros INTEGER,
  net_micros INTEGER NOT NULL,
  currency TEXT NOT NULL,
  row_hash TEXT NOT NULL UNIQUE,
  natural_key TEXT UNIQUE
);
CREATE INDEX sales_photo ON sales(photo_id);
CREATE INDEX sales_date ON sales(sale_date);
)",
     nullptr},
    // 1 to 2: one row per imported report, and the import each sale came with.
    {R"(CREATE TABLE imports(
  id INTEGER PRIMARY KEY,
  file_name TEXT NOT NULL,
  agency TEXT NOT NULL,
  imported REAL NOT NULL,
  summary TEXT NOT NULL DEFAULT ''
);
ALTER TABLE sales ADD COLUMN import_id INTEGER REFERENCES imports(id) ON DELETE SET NULL;
)",
     nullptr},
    // 2 to 3: what each import read (the file's content and the reading of its rows), so that the same
    // file read another way can replace its earlier import.
    {R"(ALTER TABLE imports ADD COLUMN file_hash TEXT NOT NULL DEFAULT '';
ALTER TABLE imports ADD COLUMN reading TEXT NOT NULL DEFAULT '';
CREATE INDEX imports_file ON imports(file_hash);
)",
     nullptr},
    // 3 to 4: no table changes; stored values rewritten.
    {"", toVersion4},
    // 4 to 5: no table changes. Version 4 keyed a sale with an asset id by its title and file name too,
    // and took texts as they were, so that a title the agency edited, or a copy of the report saved with
    // other line breaks, added the sale again.
    {"", keyDatedSalesByValue},
}};
static_assert(kMigrations.size() == PortfolioStore::currentSchemaVersion);

}  // namespace

std::span<const Migration> migrations() { return kMigrations; }

}  // namespace tavimond::portfolio
