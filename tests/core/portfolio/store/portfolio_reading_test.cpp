// Reading the store: whole tables as values, the snapshot, and what counts as an unmatched sale.

#include <gtest/gtest.h>

#include <limits>

#include "core/portfolio/reports/parsed_file.hpp"
#include "core/portfolio/store/portfolio_store.hpp"
#include "core/portfolio/store/sqlite_cli.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

using testing::TempDir;

// Writes rows through the store, or with SQL run on its file from outside, and compares what the
// reading calls give back as whole values. The tests that need a second program on the same
// database work on a file in a temporary folder; the other stores live in memory and start empty,
// so ids count up from 1 in the order of writing. The tests lean on that numbering to name the
// rows they expect.
const PortfolioStore::Clock::time_point kNow{std::chrono::seconds(1'700'000'000)};

// Each sale in a store needs its own row hash: a repeated one is taken as a duplicate and not
// stored.
ParsedSale sale(const std::string& rowHash, const std::string& date, const std::string& assetID,
                const std::string& fileName, const std::string& title) {
  ParsedSale s;
  s.agency = "Alamy";
  s.assetID = assetID;
  s.fileName = fileName;
  s.title = title;
  s.date = date;
  s.quantity = 2;
  s.netMicros = 1'500'000;
  s.currency = "EUR";
  s.rowHash = rowHash;
  return s;
}

TEST(PortfolioReading, AnEmptyStoreGivesAnEmptySnapshot) {
  PortfolioStore store(PortfolioStore::inMemory);
  EXPECT_EQ(store.snapshot(), PortfolioSnapshot{});
  EXPECT_TRUE(store.imports().empty());
  EXPECT_TRUE(store.unmatchedSales().empty());
}

TEST(PortfolioReading, SalesComeByDateUndatedFirstAndAggregatesAreNeverUnmatched) {
  PortfolioStore store(PortfolioStore::inMemory);
  const std::int64_t photo = store.upsertPhoto(PhotoInput{.fileName = "a.jpg"}, kNow).id;
  store.writeSale(sale("1", "2024-03-05", "A1", "", ""), photo, std::nullopt);       // matched
  store.writeSale(sale("2", "2024-03-05", "", "", ""), std::nullopt, std::nullopt);  // a daily total
  store.writeSale(sale("3", "", "", "", "Only a title"), std::nullopt, std::nullopt);
  store.writeSale(sale("4", "2023-12-31", "", "b.jpg", ""), std::nullopt, std::nullopt);

  // An empty date sorts before any text and equal dates fall back to the id, so the ids come as 3,
  // 4, 1, 2. That makes sales[2] the matched sale and sales[3] the daily total.
  const auto sales = store.sales();
  std::vector<std::string> order;
  for (const SaleRow& row : sales) order.push_back(row.date + " " + row.month());
  EXPECT_EQ(order, (std::vector<std::string>{" ", "2023-12-31 2023-12", "2024-03-05 2024-03",
                                             "2024-03-05 2024-03"}));
  // Fields left out here hold their defaults, so the comparison also covers what the sale never
  // set.
  EXPECT_EQ(sales[2], (SaleRow{.id = 1,
                               .photoID = photo,
                               .agency = "Alamy",
                               .agencyAssetID = "A1",
                               .date = "2024-03-05",
                               .quantity = 2,
                               .netMicros = 1'500'000,
                               .currency = "EUR"}));
  EXPECT_TRUE(sales[3].isAggregate());

  // Sale 1 has a photo, and sale 2 names no asset, file or title, so neither is listed. A title
  // alone is enough to make sale 3 unmatched.
  std::vector<std::int64_t> unmatched;
  for (const SaleRow& row : store.unmatchedSales()) unmatched.push_back(row.id);
  EXPECT_EQ(unmatched, (std::vector<std::int64_t>{3, 4}));
}

// The expected order is asked of SQLite itself, which compares these texts byte by byte. In the
// last case the bytes from 0xC3 up must count as larger than 'z', giving ids 5, 2, 3, 4, 1;
// comparing them as signed chars would put them first.
TEST(PortfolioReading, SalesOrderIsTheDatabasesOrderByDateThenId) {
  // Dates as other programs may have stored them too: longer than a day, and past ASCII.
  const std::vector<std::vector<std::string>> cases = {
      {"2024-03-05", "", "2023-12-31", "2024-03-05", "2024-03", "2024-03-05", "", "2024-12-01"},
      {"2024-03-05", "2024-03-05T10:00:00+01:00", "2024-03-05", "2024-03-04T23:59:59Z", ""},
      {"\xC3\xA9t\xC3\xA9", "2024-03-05", "zzz", "\xC3\xA9", "2024"},
  };
  for (const auto& dates : cases) {
    SCOPED_TRACE(dates.front() + "...");
    TempDir dir;
    const auto file = dir / "portfolio.sqlite";
    PortfolioStore store(file, std::numeric_limits<int>::max());
    for (std::size_t i = 0; i < dates.size(); ++i) {
      // The index serves as row hash, so that repeated dates are still stored as separate sales.
      store.writeSale(sale(std::to_string(i), dates[i], "A", "", ""), std::nullopt, std::nullopt);
    }
    std::string ids;
    for (const SaleRow& row : store.sales()) ids += std::to_string(row.id) + "\n";
    EXPECT_EQ(ids, testing::sqlite3(file, "SELECT id FROM sales ORDER BY sale_date, id;"));
  }
}

// Characters are counted, not bytes: the last date's first seven characters take nine bytes. A
// date of six characters, such as "2024-3", has no month.
TEST(PortfolioReading, MonthIsTheFirstSevenCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"2024-03-05", "2024-03"},
      {"2024-03", "2024-03"},
      {"2024-3", ""},
      {"", ""},
      {"\xC3\xA9t\xC3\xA9 2024", "\xC3\xA9t\xC3\xA9 202"},
  };
  for (const auto& [date, month] : cases) {
    SCOPED_TRACE(date);
    EXPECT_EQ(SaleRow{.date = date}.month(), month);
  }
}

TEST(PortfolioReading, RowsWrittenByAnotherProgramReadLeniently) {
  TempDir dir;
  const auto file = dir / "portfolio.sqlite";
  { PortfolioStore store(file, std::numeric_limits<int>::max()); }
  // One element that is no string empties the whole keyword list of photo 2. The quarter second is
  // exact in binary, so photo 1's time can be compared for equality.
  testing::sqlite3(file,
                   "INSERT INTO photos(id, path, file_name, keywords, added) VALUES\n"
                   "  (1, NULL, 'a.jpg', 'not json', 1700000000.25),\n"
                   "  (2, '/b.jpg', 'b.jpg', '[\"x\", 3]', 0),\n"
                   "  (3, NULL, 'c.jpg', '[\"sky\",\"sea\"]', 0);\n");
  PortfolioStore store(file, std::numeric_limits<int>::max());
  const auto photos = store.photos();
  ASSERT_EQ(photos.size(), 3u);
  EXPECT_TRUE(photos[0].keywords.empty());
  EXPECT_EQ(photos[0].path, std::nullopt);
  EXPECT_EQ(photos[0].added, kNow + std::chrono::milliseconds(250));
  EXPECT_TRUE(photos[1].keywords.empty());
  EXPECT_EQ(photos[1].path, "/b.jpg");
  EXPECT_EQ(photos[2].keywords, (std::vector<std::string>{"sky", "sea"}));
}

TEST(PortfolioReading, ImportsComeNewestFirst) {
  PortfolioStore store(PortfolioStore::inMemory);
  const std::int64_t first = store.recordImport("one.csv", "Alamy", kNow);
  const std::int64_t second = store.recordImport("two.csv", "Adobe Stock", kNow + std::chrono::seconds(5));
  // The older import is finished last, which must not move it ahead of the newer one.
  store.finishImport(first, "1 sales added.");
  EXPECT_EQ(store.imports(),
            (std::vector<ImportRecord>{{second, "two.csv", "Adobe Stock", kNow + std::chrono::seconds(5), ""},
                                       {first, "one.csv", "Alamy", kNow, "1 sales added."}}));
}

}  // namespace
}  // namespace tavimond
