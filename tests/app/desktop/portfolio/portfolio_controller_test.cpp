// The portfolio window's controller on a loop and pool the test turns by hand, over a real database
// file in the test's application folder, read back by the sqlite3 tool.
#include "app/portfolio/portfolio_controller.hpp"

#include <gtest/gtest.h>

#include "app/model/app_model_fixture.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/portfolio/store/portfolio_store.hpp"
#include "core/portfolio/store/sqlite_cli.hpp"
#include "core/uuid/uuid.hpp"

namespace tavimond::app {
namespace {

using test::ManualPool;

// Built from the source folder, so the samples are found whatever directory the tests run in.
std::filesystem::path report(const std::string& name) {
  return std::filesystem::path(TAVIMOND_SOURCE_DIR) / "tests/core/portfolio/reports/samples" / name;
}

// Nothing runs by itself here: the controller queues its work in the pool and its answers in the
// loop, and both wait until settle() turns them. Tests can therefore look at the state between a
// call and its result, or reorder the jobs.
class PortfolioControllerTest : public ::testing::Test {
 protected:
  PortfolioControllerTest() {
    controller.setObserver([this] { ++changes; });
  }

  // Runs the pool's work and what it posts back until nothing is left.
  void settle() {
    // Posted answers go first because they may queue further jobs; then one job runs, and the loop
    // ends when the pool has none left.
    do loop.runPosted();
    while (pool.runNext());
    loop.runPosted();
  }
  // open() has its result when it returns, while reload() only queues its work, so the settle() is
  // for the latter.
  void openAndLoad() {
    controller.open(folders);
    controller.reload();
    settle();
  }
  // Reads the file through a separate tool, so the checks do not rely on the controller's own
  // view. Its output ends each row with a newline, which the expected strings include.
  std::string sql(const std::string& script) { return testing::sqlite3(folders.portfolio(), script); }

  PhotoRecord photo(const std::string& name) {
    const auto path = dir / name;
    // The width grows with each call, 9 for the first picture and 10 for the second, so no two
    // pictures of a test share their content.
    testing::makePicture(path, 8 + ++pictures, 6);  // of its own content
    return test::storedRecord(path, PhotoRecord::Status::saved);
  }

  testing::TempDir dir;
  // The random part gives each test its own folder, so no database is left over from another test.
  AppFolders folders{"test.portfolio." + Uuid::random().string()};
  testing::ManualLoop loop;
  ManualPool pool;
  // Declared after the folders, loop and pool so that it is destroyed before them.
  PortfolioController controller{loop, pool};
  int changes = 0;
  int pictures = 0;
};

TEST_F(PortfolioControllerTest, AddsTheBatchImportsAKnownReportAndMatchesItsSalesLater) {
  openAndLoad();
  ASSERT_TRUE(controller.isOpen());
  EXPECT_TRUE(controller.insights()->snapshot().sales.empty());

  controller.addBatch({photo("a.jpg"), photo("b.jpg"), photo("c.jpg")});
  // Busy starts with the call itself, before the pool has run anything.
  EXPECT_TRUE(controller.busy());
  settle();
  EXPECT_FALSE(controller.busy());
  EXPECT_EQ(controller.message(), "3 added, 0 moved, 0 updated");
  EXPECT_EQ(sql("SELECT count(*) FROM photos;"), "3\n");

  controller.choose(report("f4-alamy-sales.tsv"));
  settle();
  ASSERT_TRUE(controller.pending());
  ASSERT_TRUE(controller.pending()->detection.format);
  ASSERT_TRUE(controller.pending()->parsed);
  EXPECT_EQ(controller.pending()->parsed->sales.size(), 3u);
  EXPECT_TRUE(controller.canImport());

  // Pressed twice (Return held): one import.
  controller.confirm();
  controller.confirm();
  settle();
  EXPECT_EQ(sql("SELECT count(*) FROM imports;"), "1\n");
  EXPECT_FALSE(controller.pending());
  ASSERT_TRUE(controller.summary());
  // None of the three sales belongs to a.jpg, b.jpg or c.jpg, so they are stored without a photo
  // and can be matched later.
  EXPECT_EQ(controller.summary()->unmatched.size(), 3u);
  EXPECT_TRUE(controller.message().empty());
  EXPECT_EQ(controller.insights()->currencies(), (std::vector<std::string>{"USD", "EUR"}));
  EXPECT_EQ(controller.currencies(), controller.insights()->currencies());  // made with them on the pool

  controller.addBatch({photo("IMG_0412.jpg"), photo("IMG_0413.jpg")});
  settle();
  // Three sales for two photos: the message counts sales, and adding photos is enough to match
  // those already stored.
  EXPECT_EQ(controller.message(), "2 added, 0 moved, 0 updated; 3 sales matched");
  EXPECT_EQ(sql("SELECT count(*) FROM sales WHERE photo_id IS NOT NULL;"), "3\n");
}

TEST_F(PortfolioControllerTest, AnUnknownReportWaitsForTheAgencyNameAndTheNewestChoiceWins) {
  openAndLoad();
  controller.choose(report("f8-generic-sales-status.csv"));
  settle();
  ASSERT_TRUE(controller.pending());
  // The report is pending even though it cannot be imported yet; the mapping error says what is
  // missing.
  EXPECT_EQ(controller.pending()->mappingError, "Give the agency a name.");
  EXPECT_FALSE(controller.canImport());

  // Two keystrokes; the older parse comes back last and is dropped.
  auto typed = *controller.pending();
  typed.mapping.agency = "A";
  controller.change(typed);
  typed.mapping.agency = "Acme";
  controller.change(typed);
  // The name is complete now, but importing must wait until the newest parse has come back.
  EXPECT_FALSE(controller.canImport());
  ASSERT_EQ(pool.jobs.size(), 2u);
  // Makes the newer job run first, so that the older result arrives last. Were the last arrival to
  // win, the agency would end up as "A".
  std::swap(pool.jobs[0], pool.jobs[1]);
  settle();
  ASSERT_TRUE(controller.pending()->parsed);
  EXPECT_EQ(controller.pending()->parsed->agency, "Acme");
  EXPECT_FALSE(controller.pending()->mappingError);
  EXPECT_TRUE(controller.canImport());

  // The panel's currency reaches the mapping.
  typed = *controller.pending();
  typed.options.defaultCurrency = "GBP";
  controller.change(typed);
  settle();
  // Only the option was changed; the controller has to carry it into the mapping.
  EXPECT_EQ(controller.pending()->mapping.defaultCurrency, "GBP");

  controller.cancelPending();
  EXPECT_FALSE(controller.pending());
}

TEST_F(PortfolioControllerTest, OnlyTheNewestReloadCounts) {
  openAndLoad();
  DemandList first;
  first.source = "older.csv";
  controller.reload(first);
  controller.reload(DemandList{});
  ASSERT_EQ(pool.jobs.size(), 2u);
  // The same reversal for reloads: the older list finishes last and still must not replace the
  // newer one.
  std::swap(pool.jobs[0], pool.jobs[1]);
  settle();
  EXPECT_EQ(controller.insights()->demand().source, "");
}

TEST_F(PortfolioControllerTest, WhileBusyChoosingAndImportingAreIgnored) {
  openAndLoad();
  controller.choose(report("f4-alamy-sales.tsv"));
  settle();
  controller.confirm();
  EXPECT_FALSE(controller.canImport());
  controller.choose(report("f5-adobe-sales.csv"));  // ignored: the import runs
  settle();
  // Had the second choice been taken up, its report would be pending now that the first is
  // imported.
  EXPECT_FALSE(controller.pending());
  EXPECT_EQ(sql("SELECT count(*) FROM imports;"), "1\n");
}

TEST_F(PortfolioControllerTest, ABadFileShowsTheAlertAndKeepsWhatWasThere) {
  openAndLoad();
  controller.choose(report("f4-alamy-sales.tsv"));
  settle();
  // The id tells whether the same report is still pending after each failed choice, and not merely
  // some report.
  const auto kept = controller.pending()->id;
  const auto empty = dir / "empty.csv";
  fs::writeFileAtomically(empty, "");
  // A real picture serves as the file that is not text.
  const auto picture = photo("photo.jpg").path;
  for (const auto& [file, text] : std::vector<std::pair<std::filesystem::path, std::string>>{
           {empty, "The file is empty."},
           {picture, "This is not a text file. Download the CSV export again from the agency."}}) {
    SCOPED_TRACE(file.string());
    controller.choose(file);
    settle();
    EXPECT_EQ(controller.error(), text);
    ASSERT_TRUE(controller.pending());
    EXPECT_EQ(controller.pending()->id, kept);
    EXPECT_FALSE(controller.busy());
    // Cleared so that the next round checks its own error and not one left from this round.
    controller.clearError();
  }
}

TEST_F(PortfolioControllerTest, ADatabaseThatCannotBeOpenedIsRetriedOnTheNextOpen) {
  // The sqlite3 tool creates a missing database file but not the folder it belongs in.
  std::filesystem::create_directories(folders.portfolio().parent_path());
  // Makes a database that holds nothing but a schema version one above the newest this program
  // reads.
  sql("PRAGMA user_version = 6;");
  controller.open(folders);
  EXPECT_FALSE(controller.isOpen());
  EXPECT_EQ(controller.error(),
            "The portfolio database was made by a newer Tavimond (schema 6, this one reads up to 5). "
            "Update Tavimond.");
  controller.reload();
  controller.addBatch({photo("a.jpg")});
  // Without an open database neither call may queue a job or leave the controller busy.
  EXPECT_TRUE(pool.jobs.empty());
  EXPECT_FALSE(controller.busy());

  std::filesystem::remove(folders.portfolio());
  // A page full of the letter x lacks the header SQLite looks for, so this is a file that is no
  // database at all.
  fs::writeFileAtomically(folders.portfolio(), std::string(4096, 'x'));
  controller.clearError();
  controller.open(folders);
  EXPECT_FALSE(controller.isOpen());
  EXPECT_TRUE(controller.error());

  std::filesystem::remove(folders.portfolio());
  // With the bad file gone the same controller opens a new database; earlier failures do not
  // stick.
  controller.open(folders);
  EXPECT_TRUE(controller.isOpen());
}

TEST_F(PortfolioControllerTest, AnImportRefusedByALockedDatabaseKeepsThePendingReport) {
  openAndLoad();
  controller.choose(report("f4-alamy-sales.tsv"));
  settle();
  {
    testing::HeldWriteLock lock(folders.portfolio(),
                                "INSERT INTO imports(file_name, agency, imported) VALUES('x', 'y', 0);");
    controller.confirm();
    // The import has to run inside this block, while the lock is still held; after the block it
    // would succeed.
    settle();
  }
  EXPECT_TRUE(controller.error());
  EXPECT_TRUE(controller.pending());
  EXPECT_FALSE(controller.summary());
  EXPECT_FALSE(controller.busy());
  // The report is still ready, so the user can simply try again once the lock is gone.
  EXPECT_TRUE(controller.canImport());
}

TEST_F(PortfolioControllerTest, AFileReadAnotherWayAsksToReplaceItsEarlierImport) {
  openAndLoad();
  const auto file = dir / "north.csv";
  fs::writeFileAtomically(file,
                          "Title,Earnings,Gross\nSunset over dunes,1.00,9.99\nBeach at dawn,2.00,9.99\n");
  // Chooses the file again and maps only the title and the given column, so that two calls differ
  // in nothing but where the amount is read: column 1 is Earnings, column 2 is Gross.
  const auto importWith = [&](std::int64_t net) {
    controller.choose(file);
    settle();
    auto chosen = *controller.pending();
    chosen.mapping.agency = "Northlight";
    chosen.mapping.columns = ColumnMap{};
    chosen.mapping.columns.title = 0;
    chosen.mapping.columns.net = net;
    controller.change(chosen);
    settle();
  };
  importWith(2);  // the gross column by mistake
  EXPECT_FALSE(controller.replaceQuestion());
  controller.confirm();
  settle();

  importWith(2);  // the same reading again: nothing to ask, every sale already imported
  EXPECT_FALSE(controller.replaceQuestion());
  controller.confirm();
  settle();
  // Both rows were recognised as stored, so this import added no sales.
  EXPECT_EQ(controller.summary()->salesDuplicate, 2);

  importWith(1);
  const auto question = controller.replaceQuestion();
  ASSERT_TRUE(question);
  // Only the first digit of the year is checked, because the date is that of the test run.
  EXPECT_TRUE(question->starts_with("This file was imported on 2")) << *question;
  EXPECT_TRUE(question->ends_with(" with 2 sales. Replace that import?")) << *question;
  controller.confirm();  // unanswered: nothing happens
  EXPECT_TRUE(pool.jobs.empty());
  controller.confirm(true);
  settle();
  // Two sales and not four: the wrongly read ones are gone, and 1.00 + 2.00 is 3000000 in
  // millionths.
  EXPECT_EQ(sql("SELECT count(*), sum(net_micros) FROM sales;"), "2|3000000\n");
  EXPECT_EQ(sql("SELECT count(*) FROM imports;"), "1\n");
}

// A copy of an imported report saved again with day-first dates of days up to 12 reads both ways: the
// reading that repeats the stored sales is taken (and shown), a file that repeats none is read as its
// layout suggests, and the user's own choice stands.
TEST_F(PortfolioControllerTest, AnAmbiguousCopyOfAnImportedReportIsReadAsTheStoredSales) {
  openAndLoad();
  // Leaves the report pending without importing it, so that each step can look at how the dates
  // were read.
  const auto importFile = [&](const std::string& name, const std::string& rows) {
    const auto file = dir / name;
    fs::writeFileAtomically(file, "Asset ID,Date,Earnings\n" + rows);
    controller.choose(file);
    settle();
  };
  importFile("march.csv", "1001,2024-03-05,1.00\n1002,2024-04-06,2.00\n");
  controller.confirm();
  settle();
  ASSERT_EQ(controller.summary()->salesAdded, 2);

  // The rows of march.csv with their dates rewritten: 05/03/2024 is 5 March read day first and 3
  // May read month first, and only the former repeats a stored sale.
  importFile("march-saved-again.csv", "1001,05/03/2024,1.00\n1002,06/04/2024,2.00\n");
  ASSERT_TRUE(controller.pending() && controller.pending()->parsed);
  // The field holds the reading that was used, true for day first, and not just that there was a
  // doubt.
  EXPECT_EQ(controller.pending()->parsed->ambiguousDayFirst, true);
  EXPECT_EQ(controller.pending()->parsed->sales[0].date, "2024-03-05");
  EXPECT_TRUE(controller.pending()->overlapMonths.empty());
  // Read as the user says, the copy names other days.
  auto chosen = *controller.pending();
  chosen.options.dayFirst = false;
  controller.change(chosen);
  settle();
  EXPECT_EQ(controller.pending()->parsed->ambiguousDayFirst, false);
  EXPECT_EQ(controller.pending()->parsed->sales[0].date, "2024-05-03");
  // Takes the user's choice back, so the controller decides again and returns to the reading that
  // matches the stored sales.
  chosen.options.dayFirst.reset();
  controller.change(chosen);
  settle();
  controller.confirm();
  settle();
  // Read day first, both rows are sales already stored, so nothing is added.
  EXPECT_EQ(controller.summary()->salesAdded, 0);
  EXPECT_EQ(controller.summary()->salesDuplicate, 2);

  // A file of sales not stored: the layout's own reading, month first.
  importFile("may.csv", "1003,05/03/2024,1.00\n");
  EXPECT_EQ(controller.pending()->parsed->ambiguousDayFirst, false);
  EXPECT_EQ(controller.pending()->parsed->sales[0].date, "2024-05-03");
}

TEST_F(PortfolioControllerTest, AnUndatedFileThatLowersStoredAmountsWaitsForTheAnswer) {
  openAndLoad();
  // No column holds a date, so the file cannot say by itself whether it continues the earlier one
  // or replaces it.
  const std::string header = "Media ID,Description,License,Downloads,Your Share\n";
  const auto april = dir / "april.csv";
  const auto may = dir / "may.csv";
  fs::writeFileAtomically(april,
                          header + "2150001,Red fox,Standard,4,10.00\n2150002,Harbour,Standard,1,20.48\n");
  // The first asset falls from 10.00 to 2.00 and the second stays at 20.48; one lowered amount is
  // enough to need an answer.
  fs::writeFileAtomically(may,
                          header + "2150001,Red fox,Standard,1,2.00\n2150002,Harbour,Standard,1,20.48\n");
  controller.choose(april);
  settle();
  EXPECT_FALSE(controller.pending()->lowersStored);
  controller.confirm();
  settle();

  controller.choose(may);
  settle();
  EXPECT_TRUE(controller.pending()->lowersStored);
  // Parsed without trouble, but importing is held back until the user has said what the lower
  // amounts mean.
  EXPECT_FALSE(controller.canImport());
  auto answered = *controller.pending();
  answered.undated = UndatedAmounts::newPeriod;
  controller.change(answered);
  settle();
  EXPECT_TRUE(controller.canImport());
  controller.confirm();
  settle();
  // As a new period, May is added to April: 30.48 + 22.48 = 52.96.
  EXPECT_EQ(sql("SELECT sum(net_micros) FROM sales;"), "52960000\n");
}

// Cancel while the report is imported stops the import, which stores nothing; the report stays with
// what became of it, to be imported again or closed by a second Cancel.
TEST_F(PortfolioControllerTest, CancelDuringTheImportRollsItBack) {
  using State = PortfolioController::ImportState;
  openAndLoad();
  controller.choose(report("f5-adobe-sales.csv"));
  settle();
  const auto id = controller.pending()->id;
  controller.confirm();
  // The import is only queued at this point, so the cancel below comes before its job has run.
  EXPECT_EQ(controller.importState(), State::running);
  controller.cancelPending();
  EXPECT_EQ(controller.importState(), State::stopping);
  controller.cancelPending();  // pressed again while it stops: nothing more
  ASSERT_TRUE(controller.pending());
  settle();
  EXPECT_EQ(controller.importState(), State::stopped);
  // Two queries give two lines, and both counts are 0: neither the import nor any of its sales was
  // kept.
  EXPECT_EQ(sql("SELECT count(*) FROM imports; SELECT count(*) FROM sales;"), "0\n0\n");
  ASSERT_TRUE(controller.pending());
  EXPECT_EQ(controller.pending()->id, id);
  EXPECT_FALSE(controller.summary());
  // Stopping on request is not a failure, so no error is shown.
  EXPECT_FALSE(controller.error());
  EXPECT_FALSE(controller.busy());
  EXPECT_TRUE(controller.canImport());

  controller.confirm();  // imported again, to its end this time
  settle();
  EXPECT_EQ(controller.importState(), State::idle);
  EXPECT_EQ(sql("SELECT count(*) FROM imports;"), "1\n");
  EXPECT_FALSE(controller.pending());
  controller.cancelPending();  // nothing pending or running: nothing happens
  // The summary of the finished import is left alone by a cancel that has nothing to stop.
  EXPECT_TRUE(controller.summary());

  controller.choose(report("f4-alamy-sales.tsv"));
  settle();
  controller.confirm();
  controller.cancelPending();
  // Lets the stop take effect first. A second cancel before this would be ignored, as shown above,
  // and not close the report.
  settle();
  controller.cancelPending();  // stopped: the second Cancel closes the report
  EXPECT_FALSE(controller.pending());
  EXPECT_EQ(controller.importState(), State::idle);
}

TEST_F(PortfolioControllerTest, CancelAndTheControllerGoingStopTheirWorkBetweenRows) {
  openAndLoad();
  controller.choose(report("f5-adobe-sales.csv"));
  settle();
  // Handing back the unchanged report still queues a new parse, which gives the cancel something
  // to stop.
  controller.change(*controller.pending());
  ASSERT_EQ(pool.jobs.size(), 1u);
  controller.cancelPending();
  // Counted after the cancel, whose own notification is not what is tested here.
  const int before = changes;
  settle();  // the stopped parse posts nothing
  EXPECT_EQ(changes, before);
  EXPECT_FALSE(controller.pending());

  // An import still queued when the window's controller goes is stopped and rolled back.
  {
    // A second controller on the same loop and pool, in a block of its own so that it is destroyed
    // while its import is still queued.
    PortfolioController leaving{loop, pool};
    leaving.open(folders);
    leaving.choose(report("f5-adobe-sales.csv"));
    settle();
    leaving.confirm();
    // Makes sure there really is a queued job that outlives the controller.
    ASSERT_FALSE(pool.jobs.empty());
  }
  // Runs the job after its controller has gone: it must notice the stop and not reach back to the
  // destroyed object.
  settle();
  EXPECT_EQ(sql("SELECT count(*) FROM imports; SELECT count(*) FROM sales;"), "0\n0\n");
}

}  // namespace
}  // namespace tavimond::app
