// Writes of what agency reports bring: submissions, sales and imports.

#include <gtest/gtest.h>

#include "core/portfolio/portfolio_error.hpp"
#include "core/portfolio/reports/parsed_file.hpp"
#include "core/portfolio/store/portfolio_store.hpp"

namespace tavimond {
namespace {

using Change = PortfolioStore::Change;
using SaleWrite = PortfolioStore::SaleWrite;
using Status = SubmissionStatus;

// Drives the store's writing calls and checks both the result they report and the rows they leave.
// Submissions are merged by photo and agency, with the dates of decisions settling which status
// holds. Sales are recognised by row hash first and natural key second, which decides between
// adding, rewriting and ignoring. Imports tie sales together by their id, so that they can be
// deleted as a group, and a transaction makes a whole import succeed or vanish.
const PortfolioStore::Clock::time_point kNow{std::chrono::seconds(1'700'000'000)};

std::int64_t addPhoto(PortfolioStore& store, const std::string& name) {
  return store.upsertPhoto(PhotoInput{.fileName = name}, kNow).id;
}

// Gross is twice net, so a restated amount shows in both columns. Without a natural key, a sale
// can only be recognised by its row hash.
ParsedSale sale(const std::string& rowHash, std::int64_t netMicros,
                std::optional<std::string> naturalKey = {}) {
  ParsedSale s;
  s.agency = "Alamy";
  s.assetID = "A1";
  s.fileName = "a.jpg";
  s.title = "Dune";
  s.date = "2024-03-05";
  s.license = "RM";
  s.quantity = 1;
  s.grossMicros = netMicros * 2;
  s.netMicros = netMicros;
  s.currency = "USD";
  s.rowHash = rowHash;
  s.naturalKey = std::move(naturalKey);
  return s;
}

// The steps share one photo and one store, so each starts from the row the step before it left,
// and their order matters. Comparing the whole list of submissions also shows that another
// spelling of the agency, such as "ALAMY", finds the same row instead of adding one.
TEST(PortfolioSubmissions, SetSubmissionMergesFieldByField) {
  struct Step {
    const char* what;
    const char* agency;
    const char* assetID;
    Status status;
    const char* reason;
    const char* submittedOn;
    const char* decidedOn;
    Change change;
    Submission stored;  // photoID is filled in
  };
  // A blank asset id or date leaves the stored one alone, while the reason follows the status: it
  // stays with an unchanged status and is cleared by a new one that brings none. Between two
  // decisions the later date wins and a tie goes to the newcomer: with 2024-03-01 stored, a
  // decision of 2024-02-15 is ignored and one of 2024-03-01 is taken. The asset id is merged even
  // when the status is not, which is why the fifth step counts as updated.
  const Step steps[] = {
      {"new",
       "Alamy",
       "A1",
       Status::rejected,
       "Soft focus",
       "2024-01-01",
       "",
       Change::added,
       {0, "Alamy", "A1", Status::rejected, "Soft focus", "2024-01-01", ""}},
      {"the same again",
       "Alamy",
       "A1",
       Status::rejected,
       "Soft focus",
       "2024-01-01",
       "",
       Change::unchanged,
       {0, "Alamy", "A1", Status::rejected, "Soft focus", "2024-01-01", ""}},
      {"same status, no reason: the reason stays",
       "ALAMY",
       "",
       Status::rejected,
       "",
       "",
       "",
       Change::unchanged,
       {0, "Alamy", "A1", Status::rejected, "Soft focus", "2024-01-01", ""}},
      {"another status, no reason: the reason goes",
       "alamy",
       "",
       Status::accepted,
       "",
       "",
       "2024-02-01",
       Change::updated,
       {0, "Alamy", "A1", Status::accepted, "", "2024-01-01", "2024-02-01"}},
      {"an undecided status never replaces a decision; the asset is taken",
       "Alamy",
       "A2",
       Status::submitted,
       "",
       "",
       "",
       Change::updated,
       {0, "Alamy", "A2", Status::accepted, "", "2024-01-01", "2024-02-01"}},
      {"a newer report's rejection replaces the acceptance",
       "Alamy",
       "",
       Status::rejected,
       "Noise",
       "",
       "2024-03-01",
       Change::updated,
       {0, "Alamy", "A2", Status::rejected, "Noise", "2024-01-01", "2024-03-01"}},
      {"an older report's acceptance does not replace it",
       "Alamy",
       "",
       Status::accepted,
       "",
       "",
       "2024-02-15",
       Change::unchanged,
       {0, "Alamy", "A2", Status::rejected, "Noise", "2024-01-01", "2024-03-01"}},
      {"pending keeps the rejection and its reason",
       "Alamy",
       "",
       Status::pending,
       "",
       "",
       "",
       Change::unchanged,
       {0, "Alamy", "A2", Status::rejected, "Noise", "2024-01-01", "2024-03-01"}},
      {"a report of the same day decides again",
       "Alamy",
       "",
       Status::removed,
       "",
       "",
       "2024-03-01",
       Change::updated,
       {0, "Alamy", "A2", Status::removed, "", "2024-01-01", "2024-03-01"}},
  };
  PortfolioStore store(PortfolioStore::inMemory);
  const std::int64_t photo = addPhoto(store, "a.jpg");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(store.setSubmission(photo, step.agency, step.assetID, step.status, step.reason,
                                  step.submittedOn, step.decidedOn),
              step.change);
    Submission expected = step.stored;
    expected.photoID = photo;
    EXPECT_EQ(store.submissions(), std::vector<Submission>{expected});
  }
}

// A sale is a report of acceptance dated on its day: what it replaces, and what it only fills in.
TEST(PortfolioSubmissions, LinkAssetAcceptsAsOfTheSalesDay) {
  struct Case {
    const char* what;
    std::optional<Status> before;  // absent: no submission at that agency
    const char* decidedBefore;
    const char* storedAsset;
    const char* assetID;
    const char* saleDate;
    Status status;
    const char* asset;
    const char* decidedOn;
  };
  // A sale outweighs an undecided status, or a decision dated before the sale. A rejection of
  // 2024-01-10 gives way to a sale of 2024-05-02, which also brings its asset id and day; a
  // rejection of 2024-06-01 keeps its status, asset and date. An undated rejection stands as well.
  // Unlike in setSubmission, a tie goes to the stored decision: removed on the sale's own day
  // stays removed. Where the stored decision stands, the sale's asset id only fills an empty one.
  const Case cases[] = {
      {"none", std::nullopt, "", "", "A9", "2024-05-02", Status::accepted, "A9", "2024-05-02"},
      {"pending", Status::pending, "", "", "A9", "2024-05-02", Status::accepted, "A9", "2024-05-02"},
      {"submitted, undated sale", Status::submitted, "", "A1", "", "", Status::accepted, "A1", ""},
      {"rejected undated", Status::rejected, "", "", "A9", "2024-05-02", Status::rejected, "A9", ""},
      {"rejected later", Status::rejected, "2024-06-01", "A1", "A9", "2024-05-02", Status::rejected, "A1",
       "2024-06-01"},
      {"removed the same day", Status::removed, "2024-05-02", "", "A9", "2024-05-02", Status::removed, "A9",
       "2024-05-02"},
      {"rejected earlier", Status::rejected, "2024-01-10", "A1", "A9", "2024-05-02", Status::accepted, "A9",
       "2024-05-02"},
      {"accepted earlier", Status::accepted, "2024-02-01", "", "A9", "2024-05-02", Status::accepted, "A9",
       "2024-05-02"},
      {"accepted later", Status::accepted, "2024-06-01", "A1", "A9", "2024-05-02", Status::accepted, "A1",
       "2024-06-01"},
  };
  // A new store for each case keeps one case's submission from being merged into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PortfolioStore store(PortfolioStore::inMemory);
    const std::int64_t photo = addPhoto(store, "a.jpg");
    if (c.before)
      store.setSubmission(photo, "Alamy", c.storedAsset, *c.before, "why", "2024-01-01", c.decidedBefore);
    // The agency is written in lower case here, so a case with an earlier "Alamy" submission ends
    // with one row only if the lookup ignores case.
    store.linkAsset(photo, "alamy", c.assetID, c.saleDate);
    const auto submissions = store.submissions();
    ASSERT_EQ(submissions.size(), 1u);
    EXPECT_EQ(submissions[0].status, c.status);
    EXPECT_EQ(submissions[0].agencyAssetID, c.asset);
    EXPECT_EQ(submissions[0].decidedOn, c.decidedOn);
    if (c.before) {
      EXPECT_EQ(submissions[0].submittedOn, "2024-01-01");
      // Each earlier submission was stored with the reason "why", which lasts only as long as its
      // status. Pending turned into accepted loses it; a rejection that stands keeps it.
      EXPECT_EQ(submissions[0].reason, c.status == *c.before ? "why" : "");
    }
  }
}

TEST(PortfolioSales, WriteSaleAddsOnceAndRewritesARestatedSaleInPlace) {
  PortfolioStore store(PortfolioStore::inMemory);
  const std::int64_t photo = addPhoto(store, "a.jpg");
  const std::int64_t other = addPhoto(store, "b.jpg");

  // The file name spells its last letter as "e" plus a combining accent, and is stored with the
  // single composed character. Both look alike but differ in bytes, so one stored form is needed
  // for names to compare equal.
  ParsedSale decomposed = sale("r1", 1'000'000);
  decomposed.fileName = "Cafe\xCC\x81.jpg";
  EXPECT_EQ(store.writeSale(decomposed, photo, std::nullopt), SaleWrite::added);
  EXPECT_EQ(store.sales().front().fileName, "Caf\xC3\xA9.jpg");
  // This sale has another file name than the stored one, yet the equal row hash alone makes it a
  // duplicate.
  EXPECT_EQ(store.writeSale(sale("r1", 1'000'000), photo, std::nullopt), SaleWrite::duplicate);

  EXPECT_EQ(store.writeSale(sale("k1", 2'000'000, "day-1"), photo, std::nullopt), SaleWrite::added);
  EXPECT_EQ(store.writeSale(sale("k1", 2'000'000, "day-1"), std::nullopt, std::nullopt),
            SaleWrite::duplicate);
  // Both sales have the same date, so the higher id comes last and back() is the one just added.
  const std::int64_t id = store.sales().back().id;
  // Restated with new figures that match no photo this time: the link made before stays.
  EXPECT_EQ(store.writeSale(sale("k2", 3'000'000, "day-1"), std::nullopt, std::nullopt), SaleWrite::updated);
  // A natural key already stored, under a new row hash, rewrites that row: the id stays and both
  // amounts change, with no third sale.
  auto sales = store.sales();
  ASSERT_EQ(sales.size(), 2u);
  EXPECT_EQ(sales[1].id, id);
  EXPECT_EQ(sales[1].netMicros, 3'000'000);
  EXPECT_EQ(sales[1].grossMicros, 6'000'000);
  EXPECT_EQ(sales[1].photoID, photo);
  // Restated matching another photo: the new link replaces the old one.
  EXPECT_EQ(store.writeSale(sale("k3", 4'000'000, "day-1"), other, std::nullopt), SaleWrite::updated);
  EXPECT_EQ(store.sales()[1].photoID, other);

  // A row whose content another sale holds (an export that dropped or reordered rows gives it another
  // natural key) is already imported, and nothing changes.
  const auto before = store.sales();
  // The hash "r1" belongs to the first sale and "day-1" to the second, so the hash has to be
  // looked at before the key. Rewriting the second sale with "r1" would break the rule that row
  // hashes are unique.
  EXPECT_EQ(store.writeSale(sale("r1", 5'000'000, "day-1"), photo, std::nullopt), SaleWrite::duplicate);
  EXPECT_EQ(store.writeSale(sale("r1", 5'000'000, "day-2"), photo, std::nullopt), SaleWrite::duplicate);
  EXPECT_EQ(store.sales(), before);
}

// The net amounts 1 to 4 act as labels, telling at the end which sales are left.
TEST(PortfolioSales, DeleteImportRemovesExactlyItsSales) {
  PortfolioStore store(PortfolioStore::inMemory);
  const std::int64_t photo = addPhoto(store, "a.jpg");
  // A sale written with no import id belongs to no import, so deleting one must leave it in place.
  store.writeSale(sale("before imports", 1), std::nullopt, std::nullopt);
  const std::int64_t earlier = store.recordImport("one.csv", "Alamy", kNow);
  store.writeSale(sale("earlier", 2), std::nullopt, earlier);
  // inTransaction hands back what the function returns, here the id needed for deleting the import
  // later.
  const std::int64_t later = store.inTransaction([&] {
    const std::int64_t id = store.recordImport("two.csv", "Alamy", kNow);
    store.setSubmission(photo, "Alamy", "A1", Status::accepted, "", "", "");
    store.writeSale(sale("later 1", 3), photo, id);
    store.writeSale(sale("later 2", 4), std::nullopt, id);
    store.finishImport(id, "2 sales added.");
    return id;
  });
  EXPECT_EQ(store.imports().front().summary, "2 sales added.");

  store.deleteImport(later);
  std::vector<std::int64_t> left;
  for (const SaleRow& row : store.sales()) left.push_back(row.netMicros);
  // Sales 3 and 4 carried the deleted import's id. Sale 1 had none and sale 2 had the earlier
  // import's, so both stay.
  EXPECT_EQ(left, (std::vector<std::int64_t>{1, 2}));
  ASSERT_EQ(store.imports().size(), 1u);
  EXPECT_EQ(store.imports().front().id, earlier);
  EXPECT_EQ(store.submissions().size(), 1u);  // what the import brought besides its sales stays
  EXPECT_EQ(store.photos().size(), 1u);
}

// The failure comes last, after the import and its sale were written, so their absence afterwards
// shows a rollback and not merely a write that never happened.
TEST(PortfolioSales, AFailedImportLeavesNothing) {
  PortfolioStore store(PortfolioStore::inMemory);
  // Written outside the transaction, this sale must outlast the rollback.
  store.writeSale(sale("r1", 1), std::nullopt, std::nullopt);
  EXPECT_THROW(store.inTransaction([&] {
    const std::int64_t id = store.recordImport("bad.csv", "Alamy", kNow);
    store.writeSale(sale("r2", 2), std::nullopt, id);
    // Submissions refer to a photo by foreign key, so an unknown photo id is refused by the
    // database and surfaces as a PortfolioError, which inTransaction passes on to its caller.
    store.setSubmission(999, "Alamy", "", Status::accepted, "", "", "");  // no such photo
  }),
               PortfolioError);
  EXPECT_EQ(store.sales().size(), 1u);
  EXPECT_TRUE(store.imports().empty());
}

}  // namespace
}  // namespace tavimond
