// Applying parsed reports to a real portfolio database: matching rows to photos, duplicate handling,
// the summary line, all-or-nothing failure and matching again later.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "core/base/error.hpp"
#include "core/portfolio/insights/insights.hpp"
#include "core/portfolio/portfolio_error.hpp"
#include "core/portfolio/reports/delimited_reader.hpp"
#include "core/portfolio/reports/portfolio_importer.hpp"
#include "core/portfolio/store/match_index.hpp"
#include "core/portfolio/store/portfolio_store.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

using How = MatchIndex::How;
using Match = MatchIndex::Match;

// A fixed instant, 1.7 billion seconds after the clock's epoch, handed to upsertPhoto so that the
// photos these tests add do not depend on the day of the run.
const PortfolioStore::Clock::time_point kNow{std::chrono::seconds(1'700'000'000)};

// The path starts at the source directory compiled in through TAVIMOND_SOURCE_DIR, so the samples
// are found whatever the working directory of the test run is.
std::filesystem::path sample(std::string_view name) {
  return std::filesystem::path(TAVIMOND_SOURCE_DIR) / "tests/core/portfolio/reports/samples" / name;
}

// Ties the import to a file by its hash, the key that importsOfFile() looks up later. The other
// fields of the request keep their defaults.
ImportRequest ofFile(std::string hash) {
  ImportRequest request;
  request.fileHash = std::move(hash);
  return request;
}
// The hash says whose earlier imports are to go, so the flag is set on top of ofFile() and not on
// a bare request.
ImportRequest replacingFile(std::string hash) {
  ImportRequest request = ofFile(std::move(hash));
  request.replaceEarlier = true;
  return request;
}
// Undated amounts count as a further period and are added to what is stored. Without this request
// a different amount for the same item replaces the stored one, as a running total would.
ImportRequest asNewPeriod() {
  ImportRequest request;
  request.undated = UndatedAmounts::newPeriod;
  return request;
}
// Gives the list the day as of which its statuses hold. The store compares this day with that of
// the decision it has, so the order of import does not decide which one stands.
ImportRequest reportedOn(std::string date) {
  ImportRequest request;
  request.reportDate = std::move(date);
  return request;
}
ImportRequest stoppedBy(std::stop_token stop) {
  ImportRequest request;
  request.stop = std::move(stop);
  return request;
}

// parseAuto() works out the format from the table itself; a test that needs columns of its own
// choice goes through GenericMapping instead.
ParsedFile parseSample(std::string_view name) {
  return PortfolioImporter::parseAuto(DelimitedReader::readFile(sample(name)));
}

// A photo in memory for building a MatchIndex directly, without a database; the id is what a Match
// reports back.
PortfolioPhoto photo(std::int64_t id, std::string fileName, std::string title = "") {
  return PortfolioPhoto{.id = id, .fileName = std::move(fileName), .title = std::move(title)};
}

// The row number drives the date, the amount and the hash. The date stays a valid single-digit day
// because 1 + row % 9 runs from 1 to 9: row 3 falls on 2024-03-04, row 7 on 2024-03-08 and row 9
// on 2024-03-01. The amount is row whole dollars in micros, and the hash differs from row to row,
// so no two rows of a test file pass for the same sale.
ParsedSale sale(std::int64_t row, std::string assetID, std::string fileName, std::string title = "") {
  ParsedSale s;
  s.agency = "Adobe Stock";
  s.assetID = std::move(assetID);
  s.fileName = std::move(fileName);
  s.title = std::move(title);
  s.date = "2024-03-0" + std::to_string(1 + row % 9);
  s.quantity = 1;
  s.netMicros = 1'000'000 * row;
  s.currency = "USD";
  s.rowHash = "hash-" + std::to_string(row);
  s.rowNumber = row;
  return s;
}

// The status keeps its default here; tests about decisions set it on the result.
ParsedSubmission submission(std::string assetID, std::string fileName, std::string title, std::int64_t row) {
  ParsedSubmission s;
  s.agency = "Adobe Stock";
  s.assetID = std::move(assetID);
  s.fileName = std::move(fileName);
  s.title = std::move(title);
  s.rowNumber = row;
  return s;
}

// Builds what a parser would return, so a test can choose the exact rows. There are no issues or
// warnings unless the test adds them.
ParsedFile fileOf(std::vector<ParsedSubmission> submissions, std::vector<ParsedSale> sales = {}) {
  ParsedFile file;
  file.formatTitle = "Adobe Stock sales";
  file.agency = "Adobe Stock";
  file.submissions = std::move(submissions);
  file.sales = std::move(sales);
  return file;
}

// The four keys go from strict to loose: the lower-case name without its folder, the same without
// an image extension, then letters and digits alone with accents folded, and last that form
// without a copy or edit suffix. A match can thus prefer the closest form of the name.
TEST(MatchIndex, NameKeysAndFolding) {
  EXPECT_EQ(MatchIndex::nameKeys("IMG_1234-edit.JPG"),
            (std::vector<std::string>{"img_1234-edit.jpg", "img_1234-edit", "img1234edit", "img1234"}));
  EXPECT_EQ(MatchIndex::nameKeys("/Users/me/Shoot/Café Night_copy 2.psd"),
            (std::vector<std::string>{"café night_copy 2.psd", "café night_copy 2", "cafenightcopy2",
                                      "cafenight"}));
  // An ending that is no image extension counts as part of the name, so the first two keys are
  // equal and "txt" survives in the folded ones.
  EXPECT_EQ(MatchIndex::nameKeys("notes.txt"),
            (std::vector<std::string>{"notes.txt", "notes.txt", "notestxt", "notestxt"}));
  // An empty cell has no keys at all; an empty key would make unnamed rows and unnamed photos look
  // alike.
  EXPECT_EQ(MatchIndex::nameKeys(""), std::vector<std::string>{});
  // Past the longest file name (255 bytes) the copy suffixes stay: their search would take minutes on a
  // long run of spaces in a report cell.
  EXPECT_EQ(MatchIndex::nameKeys(std::string(250, ' ') + "x (2).jpg")[3], "x");
  // Without its extension the name in the check above has 250 + 5 = 255 bytes and still loses
  // "(2)"; this one is far longer, so the 2 stays and the key becomes "x2".
  EXPECT_EQ(MatchIndex::nameKeys(std::string(40'000, ' ') + "x (2).jpg")[3], "x2");
  // Accented capitals fold to plain lower-case letters, while spaces, the hyphen and the numero
  // sign disappear.
  EXPECT_EQ(MatchIndex::alnum("Ça Déjà-Vu №5 ÅSA"), "cadejavu5asa");
}

TEST(MatchIndex, MatchingRules) {
  // The photos are chosen to collide: 2 and 3 share the stem "beach", 7 and 8 have titles one
  // letter apart, and 4 is already known at Adobe Stock as asset 111.
  const MatchIndex index(
      {photo(1, "IMG_1234.jpg"), photo(2, "beach.jpg"), photo(3, "beach.tif"), photo(4, "dune.jpg"),
       photo(5, "x1.jpg", "Sunset over the bay"), photo(6, "x2.jpg", "Fox!"), photo(7, "x3.jpg", "Olive"),
       photo(8, "x4.jpg", "Olives")},
      {Submission{.photoID = 4, .agency = "Adobe Stock", .agencyAssetID = "111"}});
  struct Case {
    const char* what;
    const char* agency;
    const char* assetID;
    const char* fileName;
    const char* title;
    std::optional<Match> expected;
  };
  // A key shared by two photos decides nothing: "beach" fits both 2 and 3, so the title is asked
  // next, and without one the row stays unmatched. A different asset number at the same agency
  // vetoes the name: dune.jpg is already 111 there, so 222 must be another picture, while at Alamy
  // the name may still match. Titles need six characters after folding, so "O-l-i-v-e" with five
  // fails and "olives" with six passes.
  const Case cases[] = {
      {"copy number", "Alamy", "", "IMG_1234 (2).jpg", "", Match{1, How::name}},
      {"full key decides", "Alamy", "", "beach.jpg", "", Match{2, How::name}},
      {"shared stem", "Alamy", "", "beach", "", std::nullopt},
      {"shared stem, title decides", "Alamy", "", "beach", "Sunset over the bay!", Match{5, How::title}},
      {"asset, any case", "ADOBE STOCK", "111", "", "", Match{4, How::asset}},
      {"other asset at the agency", "Adobe Stock", "222", "dune.jpg", "", std::nullopt},
      {"no asset: by name", "Adobe Stock", "", "dune.jpg", "", Match{4, How::name}},
      {"other agency's asset", "Alamy", "222", "dune.jpg", "", Match{4, How::name}},
      {"title of 5 folded characters", "Alamy", "", "", "O-l-i-v-e", std::nullopt},
      {"title of 6 folded characters", "Alamy", "", "", "olives", Match{8, How::title}},
      {"title too short after folding", "Alamy", "", "", "fox", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(index.match(c.agency, c.assetID, c.fileName, c.title), c.expected);
  }
}

TEST(ImportSummary, Text) {
  // Counters left out of the initializer are zero. Unmatched and skipped rows are counted from the
  // sizes of their vectors, here 4 and 1.
  ImportSummary example{.salesAdded = 12,
                        .salesUpdated = 3,
                        .salesDuplicate = 5,
                        .unmatched = std::vector<UnmatchedRow>(4),
                        .submissionsAdded = 2,
                        .issues = {RowIssue{7, "No date."}}};
  // The parts keep a fixed order. In the sales part a zero count of updated or already imported
  // rows is left out, whereas the submissions part keeps its "0 updated".
  EXPECT_EQ(example.text(),
            "12 sales added, 3 updated, 5 already imported; 2 submissions added, 0 updated; 4 rows match no "
            "photo; 1 rows skipped.");
  EXPECT_EQ(ImportSummary{}.text(), "Nothing to import.");
  EXPECT_EQ((ImportSummary{.issues = {RowIssue{2, "a"}, RowIssue{3, "b"}}}.text()), "2 rows skipped.");
  // Duplicates alone are enough to bring up the sales part, with "0 sales added" in front. The
  // unchanged submission likewise brings up the submissions part, though its own count is not
  // printed.
  EXPECT_EQ((ImportSummary{.salesDuplicate = 4, .submissionsUnchanged = 1, .photosCreated = 2}.text()),
            "0 sales added, 4 already imported; 0 submissions added, 0 updated; 2 photos created from the "
            "agency's list.");
}

// Gives each test an empty database of its own. The order of the members matters: they are
// destroyed in reverse, so the store closes its database before the directory that holds it goes
// away.
class ReportApply : public ::testing::Test {
 protected:
  testing::TempDir dir;
  PortfolioStore store{dir / "portfolio.sqlite", PortfolioStore::currentSchemaVersion};
};

// A report read twice must not double the earnings, and a later copy of it must bring in just what
// changed. Rows are recognised by their content, since the file name differs for the later copy.
TEST_F(ReportApply, PerImageReportTwiceThenItsLaterCopy) {
  const ParsedFile file = parseSample("f2-shutterstock-per-image.csv");
  const ImportSummary first = store.apply(file, "earnings.csv", true);
  EXPECT_EQ(first.salesAdded, 5);
  EXPECT_EQ(first.unmatched.size(), 5u);
  EXPECT_EQ(first.formatTitle, file.formatTitle);
  EXPECT_EQ(first.fileName, "earnings.csv");
  // Amounts are in millionths of the currency unit, so this is 30.15 USD, kept in a map because
  // one file may mix currencies.
  EXPECT_EQ(first.fileNetMicros, (std::map<std::string, std::int64_t>{{"USD", 30'150'000}}));
  EXPECT_EQ(first.text(), "5 sales added; 5 rows match no photo; 1 rows skipped.");

  // The rows still match no photo, so the second summary reports them as unmatched again even
  // though nothing new is stored.
  const ImportSummary again = store.apply(file, "earnings.csv", true);
  EXPECT_EQ(again.salesAdded, 0);
  EXPECT_EQ(again.salesDuplicate, 5);
  EXPECT_EQ(again.text(), "0 sales added, 5 already imported; 5 rows match no photo; 1 rows skipped.");
  // An import that adds nothing is recorded too. The list runs from newest to oldest, so index 0
  // is the repeat.
  const auto imports = store.imports();
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_EQ(imports[0].summary, again.text());
  EXPECT_EQ(imports[1].summary, first.text());

  // Of the six rows one is new, one has a changed amount and four are as stored, which makes 5 + 1
  // = 6 sales and not 11.
  const ImportSummary later =
      store.apply(parseSample("f2-shutterstock-per-image-later.csv"), "later.csv", true);
  EXPECT_EQ(later.salesAdded, 1);
  EXPECT_EQ(later.salesUpdated, 1);
  EXPECT_EQ(later.salesDuplicate, 4);
  EXPECT_EQ(store.sales().size(), 6u);
}

// A daily total belongs to a whole day and not to a photo. Such rows are stored as sales but stay
// out of the matched and unmatched counts, and unmatchedSales() leaves them out, so nobody is
// asked to find a photo for them.
TEST_F(ReportApply, DailyTotalsAreAggregateRows) {
  const ImportSummary summary = store.apply(parseSample("f1-shutterstock-daily.csv"), "daily.csv", true);
  EXPECT_EQ(summary.aggregateRows, 4);
  EXPECT_EQ(summary.salesAdded, 4);
  EXPECT_EQ(summary.matched, 0);
  EXPECT_TRUE(summary.unmatched.empty());
  EXPECT_EQ(summary.firstDate, "2024-05-01");
  EXPECT_EQ(summary.lastDate, "2024-05-05");
  EXPECT_EQ(summary.warnings.size(), 1u);
  EXPECT_EQ(summary.text(), "4 sales added.");
  EXPECT_TRUE(store.unmatchedSales().empty());
}

TEST_F(ReportApply, AlamyListThenAlamySalesMatchByReferenceInAnyCase) {
  // The last argument lets the import create photos for listed items that match none; the database
  // is empty, so the five submissions bring five photos.
  const ImportSummary list = store.apply(parseSample("f3-alamy-portfolio.csv"), "portfolio.csv", true);
  EXPECT_EQ(list.photosCreated, 5);
  EXPECT_EQ(list.submissionsAdded, 5);
  EXPECT_EQ(list.issues.size(), 1u);
  EXPECT_EQ(store.photos().size(), 5u);

  ParsedFile sales = parseSample("f4-alamy-sales.tsv");
  for (ParsedSale& s : sales.sales) {
    // The cast to unsigned char is required: tolower() is undefined for negative values, which a
    // plain char can hold.
    std::transform(s.assetID.begin(), s.assetID.end(), s.assetID.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    s.fileName.clear();  // only the reference can match
  }
  const ImportSummary summary = store.apply(sales, "sales.tsv", true);
  EXPECT_EQ(summary.matched, 3);
  // As many as were matched in total, which shows that the stored agency reference did the work
  // and not a name or title.
  EXPECT_EQ(summary.matchedByAsset, 3);
  EXPECT_EQ(summary.fileNetMicros,
            (std::map<std::string, std::int64_t>{{"EUR", 18'000'000}, {"USD", 1'216'560'000}}));
  // The sale proves nothing against the stored decisions: rejected stays rejected.
  for (const Submission& s : store.submissions()) {
    if (s.agencyAssetID == "2R4K7PY") {
      EXPECT_EQ(s.status, SubmissionStatus::rejected);
    }
  }
}

TEST_F(ReportApply, SubmissionsWithoutPhotos) {
  // The first row has a title of 81 characters, ending in one that takes two bytes in UTF-8, and
  // the second has nothing to identify it by.
  const ParsedFile file =
      fileOf({submission("", "", std::string(80, 'q') + "\u00e9", 2), submission("", "", "", 3)});
  // With photo creation off both rows count as unmatched. That count is not part of the text, so
  // the summary reads as if the file were empty.
  const ImportSummary off = store.apply(file, "list.csv", false);
  EXPECT_EQ(off.unmatchedSubmissions, 2);
  EXPECT_TRUE(store.photos().empty());
  EXPECT_EQ(off.text(), "Nothing to import.");

  // Now the titled row gets a photo. The second still cannot: it offers neither a file name nor a
  // title to name one by.
  const ImportSummary on = store.apply(file, "list.csv", true);
  EXPECT_EQ(on.photosCreated, 1);
  EXPECT_EQ(on.unmatchedSubmissions, 1);
  ASSERT_EQ(store.photos().size(), 1u);
  // With no file name in the row, the title stands in, cut to 60 characters.
  EXPECT_EQ(store.photos()[0].fileName, std::string(60, 'q'));

  // Rows that failed to parse are reported even when nothing usable is left, which keeps such a
  // file apart from an empty one.
  ParsedFile issuesOnly = fileOf({});
  issuesOnly.issues = {RowIssue{2, "No date."}, RowIssue{3, "No date."}};
  EXPECT_EQ(store.apply(issuesOnly, "bad.csv", true).text(), "2 rows skipped.");
  EXPECT_EQ(store.apply(fileOf({}), "empty.csv", true).text(), "Nothing to import.");
  EXPECT_EQ(store.imports().front().summary, "Nothing to import.");
  EXPECT_EQ(store.imports()[1].summary, "2 rows skipped.");
}

TEST_F(ReportApply, FailureAtTheFiftiethSaleLeavesNothingThenRematchLinks) {
  // Data from before the failure has to be there, so the comparison below shows both that the
  // failed import is undone and that older content survives.
  store.upsertPhoto(PhotoInput{.fileName = "before.jpg"}, kNow);
  store.apply(parseSample("f1-shutterstock-daily.csv"), "daily.csv", true);
  const PortfolioSnapshot before = store.snapshot();
  const auto importsBefore = store.imports();

  // The submission would create a photo as well, so a rollback limited to the sales table would
  // show up. None of the 60 sales finds a photo yet.
  ParsedFile file = fileOf({submission("900", "new.jpg", "", 2)});
  for (int row = 1; row <= 60; ++row)
    file.sales.push_back(sale(row, std::to_string(row), "p" + std::to_string(row) + ".jpg"));

  // Temporary tables and triggers exist for one connection, so they must be made through the
  // store's own handle. The trigger raises n before each insert: 49 sales pass, and the 50th makes
  // n 50 and aborts. In SQLite, RAISE(ABORT) undoes just the failing statement, so the 49 earlier
  // rows go away only if apply() rolls back its transaction.
  store.db().exec(
      "CREATE TEMP TABLE inserts(n INTEGER);\n"
      "INSERT INTO inserts VALUES(0);\n"
      "CREATE TEMP TRIGGER fiftieth BEFORE INSERT ON main.sales BEGIN\n"
      "  UPDATE inserts SET n = n + 1;\n"
      "  SELECT RAISE(ABORT, 'disk is full') WHERE (SELECT n FROM inserts) >= 50;\n"
      "END;");
  // Caught by hand because the kind and the message are both checked: the text given by SQLite
  // must reach the caller unchanged.
  try {
    store.apply(file, "sales.csv", true);
    FAIL() << "the import went through";
  } catch (const PortfolioError& error) {
    EXPECT_EQ(error.kind(), PortfolioError::Kind::sqlite);
    EXPECT_EQ(error.message(), "disk is full");
  }
  EXPECT_EQ(store.snapshot(), before);
  EXPECT_EQ(store.imports(), importsBefore);

  store.db().exec("DROP TRIGGER temp.fiftieth");
  // The same file now goes through in full. Had the failed attempt left row hashes behind, some of
  // the 60 would count as already imported.
  const ImportSummary summary = store.apply(file, "sales.csv", true);
  EXPECT_EQ(summary.unmatched.size(), 60u);
  EXPECT_EQ(summary.photosCreated, 1);

  // One photo per strength of key: p3.jpg fits by its full name, "P7 copy.JPG" after its case and
  // copy suffix are dropped, and p9.tif by the stem alone.
  for (const char* name : {"p3.jpg", "P7 copy.JPG", "p9.tif"})
    store.upsertPhoto(PhotoInput{.fileName = name}, kNow);
  // The result counts new links, so a second run with nothing left to link gives 0. Of the 60
  // sales 57 remain, and the daily totals imported earlier do not add to them.
  EXPECT_EQ(store.rematchSales(), 3);
  EXPECT_EQ(store.rematchSales(), 0);
  EXPECT_EQ(store.unmatchedSales().size(), 57u);
  std::vector<std::string> accepted;
  for (const Submission& s : store.submissions()) {
    if (s.status == SubmissionStatus::accepted) accepted.push_back(s.agencyAssetID);
  }
  // Linking a sale also records an accepted submission. Rows 9, 3 and 7 are dated 1, 4 and 8
  // March, hence this order; asset 900 has no sale and is not among them.
  EXPECT_EQ(accepted, (std::vector<std::string>{"9", "3", "7"}));  // linked in sale-date order
}

// Every sample report, imported as the window does, then the insights over the portfolio they make.
TEST_F(ReportApply, SampleReportsEndToEnd) {
  // The Alamy list comes first because it creates photos that the sales reports after it can
  // match.
  for (const char* name : {"f3-alamy-portfolio.csv", "f4-alamy-sales.tsv", "f2-shutterstock-per-image.csv",
                           "f5-adobe-sales.csv", "f6-dreamstime.csv", "f1-shutterstock-daily.csv"}) {
    store.apply(parseSample(name), name, true);
  }
  const RawTable generic = DelimitedReader::readFile(sample("f8-generic-sales-status.csv"));
  // The suggested mapping is a starting point: the net column and the currency are then set by
  // hand, as a user may correct them before importing.
  GenericMapping mapping = GenericMapping::suggest(generic, 0, "Northlight Images");
  mapping.columns.net = 2;
  mapping.defaultCurrency = "EUR";
  const ImportSummary northlight =
      store.apply(PortfolioImporter::parse(generic, mapping), "northlight.csv", true);
  EXPECT_EQ(northlight.text(), "3 sales added; 3 submissions added, 0 updated; 2 rows skipped.");
  EXPECT_EQ(northlight.matchedByName, 2);

  const Insights insights(store.snapshot(), DemandList{});
  EXPECT_EQ(insights.currencies(), (std::vector<std::string>{"USD", "EUR"}));
  const auto earnings = insights.earningsByPhoto();
  ASSERT_FALSE(earnings.empty());
  EXPECT_EQ(earnings.front().fileName, "IMG_0413.jpg");
  // The photo's earnings from several agencies are summed per currency and not converted: 1.10 EUR
  // beside 1,217.22 USD.
  EXPECT_EQ(earnings.front().netByCurrency,
            (std::map<std::string, std::int64_t>{{"EUR", 1'100'000}, {"USD", 1'217'220'000}}));
  std::vector<std::string> top;
  for (const auto& stat : insights.topKeywords(std::nullopt, 1, false, 10)) top.push_back(stat.keyword);
  EXPECT_EQ(top, (std::vector<std::string>{"boats", "harbour", "fox", "snow", "winter"}));
  using Record = Insights::AgencyAcceptance;
  EXPECT_EQ(insights.acceptanceRates(), (std::vector<Record>{{"Alamy", 1, 1, 1, 1, 1},
                                                             {"Northlight Images", 1, 1, 1, 0, 0},
                                                             {"Shutterstock", 3, 0, 0, 0, 0}}));
}

}  // namespace
}  // namespace tavimond

namespace tavimond {
namespace {

// A report of the user's own columns: the title in the first, the earnings in the second.
ParsedFile titleAndEarnings(const std::string& rows, const std::string& agency = "Northlight") {
  GenericMapping mapping;
  mapping.agency = agency;
  // Columns count from zero. No date or asset number is mapped, so the title is what tells one
  // sale of such a report from another.
  mapping.columns.title = 0;
  mapping.columns.net = 1;
  return PortfolioImporter::parse(DelimitedReader::read("Title,Earnings\n" + rows), mapping);
}

// Adds up the micros without looking at the currency, so the total means something only while a
// test keeps to a single one.
std::int64_t storedNet(PortfolioStore& store) {
  std::int64_t total = 0;
  for (const SaleRow& row : store.sales()) total += row.netMicros;
  return total;
}

// Undated rows must be recognised by what they say and not by where they stand. The first variant
// drops a row, the second swaps the two, and the total stays 1.00 + 2.00 = 3.00; a row absent from
// the new file is not removed.
TEST_F(ReportApply, AnUndatedExportThatDroppedOrReorderedRowsAddsNothing) {
  store.apply(titleAndEarnings("Sunset over dunes,1.00\nBeach at dawn,2.00\n"), "march.csv", true);
  for (const char* rows : {"Beach at dawn,2.00\n", "Beach at dawn,2.00\nSunset over dunes,1.00\n"}) {
    SCOPED_TRACE(rows);
    const ParsedFile file = titleAndEarnings(rows);
    const ImportSummary summary = store.apply(file, "march.csv", true);
    EXPECT_EQ(summary.salesDuplicate, static_cast<std::int64_t>(file.sales.size()));
    EXPECT_EQ(summary.salesAdded + summary.salesUpdated, 0);
    EXPECT_EQ(storedNet(store), 3'000'000);
  }
}

TEST_F(ReportApply, ARepeatedDayIsAlreadyImportedTheSecondTime) {
  const ParsedFile file = PortfolioImporter::parseAuto(DelimitedReader::read(
      "Date,Total Downloads,Total Earnings\n2024-03-01,2,1.50\n2024-03-01,2,1.50\n2024-03-02,1,0.40\n"));
  ASSERT_EQ(file.sales.size(), 3u);
  store.apply(file, "daily.csv", true);
  const ImportSummary again = store.apply(file, "daily.csv", true);
  EXPECT_EQ(again.salesDuplicate, 3);
  EXPECT_EQ(again.text(), "0 sales added, 3 already imported.");
  // The day given twice with the same figures is stored once: 1.50 + 0.40 = 1.90 and not 3.40.
  EXPECT_EQ(storedNet(store), 1'900'000);
}

TEST_F(ReportApply, ReplacingTheImportOfAWronglyReadFile) {
  const std::string rows = "Sunset over dunes,1.00,9.99\nBeach at dawn,2.00,9.99\n";
  GenericMapping wrong;
  wrong.agency = "Northlight";
  wrong.columns.title = 0;
  wrong.columns.net = 2;  // the gross column by mistake
  const RawTable table = DelimitedReader::read("Title,Earnings,Gross\n" + rows);
  store.apply(PortfolioImporter::parse(table, wrong), "north.csv", true, ofFile("f1"));
  // Imported again the same way: its sales stay with the first import.
  store.apply(PortfolioImporter::parse(table, wrong), "north.csv", true, ofFile("f1"));
  // Both imports carry the hash "f1", yet the count is 2 because the repeat added no sales of its
  // own.
  const auto earlier = store.importsOfFile("f1");
  ASSERT_TRUE(earlier);
  EXPECT_EQ(earlier->sales, 2);
  EXPECT_FALSE(store.importsOfFile("other"));

  GenericMapping right = wrong;
  right.columns.net = 1;
  const ParsedFile file = PortfolioImporter::parse(table, right);
  // The reading stands for how a file was interpreted, so the same bytes with another column
  // mapping give another value.
  EXPECT_NE(PortfolioImporter::reading(file), earlier->reading);
  // Lower than what the file's own earlier import stored: that import is replaced, nothing is lowered.
  EXPECT_TRUE(store.lowersStoredAmounts(file));
  // Passing the hash leaves out amounts that came from this very file, since they are about to be
  // replaced and not lowered.
  EXPECT_FALSE(store.lowersStoredAmounts(file, "f1"));
  // The sales count as added, not updated: the 9.99 rows go first. Both earlier imports of the
  // file disappear, which leaves one record and 1.00 + 2.00 = 3.00.
  const ImportSummary summary = store.apply(file, "north.csv", true, replacingFile("f1"));
  EXPECT_EQ(summary.salesAdded, 2);
  EXPECT_EQ(storedNet(store), 3'000'000);
  ASSERT_EQ(store.imports().size(), 1u);
  EXPECT_EQ(store.importsOfFile("f1")->reading, PortfolioImporter::reading(file));
  EXPECT_EQ(store.importsOfFile("f1")->sales, 2);
}

TEST_F(ReportApply, AnUndatedFileOfANewPeriodIsAddedOrReplacesARunningTotal) {
  // April amounts to 10.00 + 20.48 = 30.48 and May to 2.00 + 20.48 = 22.48. Red fox falls while
  // Harbour stays equal, so both cases are met in one file.
  const std::string april =
      "Media ID,Description,License,Downloads,Your Share\n"
      "2150001,Red fox,Standard,4,10.00\n2150002,Harbour,Standard,1,20.48\n";
  const std::string may =
      "Media ID,Description,License,Downloads,Your Share\n"
      "2150001,Red fox,Standard,1,2.00\n2150002,Harbour,Standard,1,20.48\n";
  const ParsedFile aprilFile = PortfolioImporter::parseAuto(DelimitedReader::read(april));
  const ParsedFile mayFile = PortfolioImporter::parseAuto(DelimitedReader::read(may));
  EXPECT_FALSE(store.lowersStoredAmounts(aprilFile));
  store.apply(aprilFile, "april.csv", true);
  // One falling amount, 10.00 to 2.00, is enough for the warning; equal amounts, as in the next
  // check, are not.
  EXPECT_TRUE(store.lowersStoredAmounts(mayFile));
  EXPECT_FALSE(store.lowersStoredAmounts(aprilFile));

  // Harbour is added as well although its amount is the same as in April, because a new period
  // makes it a separate sale.
  const ImportSummary added = store.apply(mayFile, "may.csv", true, asNewPeriod());
  EXPECT_EQ(added.salesAdded, 2);
  EXPECT_EQ(storedNet(store), 30'480'000 + 22'480'000);
  // The same file again adds nothing.
  EXPECT_EQ(store.apply(mayFile, "may.csv", true, asNewPeriod()).salesDuplicate, 2);

  // A second database with April alone, to take the default path: Red fox is overwritten with
  // 2.00, Harbour is untouched, and the total becomes 22.48.
  testing::TempDir other;
  PortfolioStore running{other / "portfolio.sqlite", PortfolioStore::currentSchemaVersion};
  running.apply(aprilFile, "april.csv", true);
  const ImportSummary replaced = running.apply(mayFile, "may.csv", true);
  EXPECT_EQ(replaced.salesUpdated, 1);
  EXPECT_EQ(storedNet(running), 22'480'000);
}

TEST_F(ReportApply, AnOlderListNeverUndoesANewerDecision) {
  const auto list = [](SubmissionStatus first, SubmissionStatus second, std::string reason) {
    ParsedSubmission a = submission("A1", "a.jpg", "", 2);
    a.status = first;
    ParsedSubmission b = submission("B1", "b.jpg", "", 3);
    b.status = second;
    b.reason = std::move(reason);
    return fileOf({a, b});
  };
  // May is imported first, then March and April. The April list holds firm decisions opposite to
  // those of May and must lose by its date, not because it is undecided.
  store.apply(list(SubmissionStatus::accepted, SubmissionStatus::rejected, "Noise"), "may.csv", true,
              reportedOn("2024-05-01"));
  store.apply(list(SubmissionStatus::pending, SubmissionStatus::pending, ""), "march.csv", true,
              reportedOn("2024-03-01"));
  store.apply(list(SubmissionStatus::rejected, SubmissionStatus::accepted, ""), "april.csv", true,
              reportedOn("2024-04-01"));
  auto stored = store.submissions();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].status, SubmissionStatus::accepted);
  EXPECT_EQ(stored[1].status, SubmissionStatus::rejected);
  EXPECT_EQ(stored[1].reason, "Noise");

  // A later list may overturn a decision in either direction, and the submission takes the date of
  // that list.
  store.apply(list(SubmissionStatus::removed, SubmissionStatus::accepted, ""), "june.csv", true,
              reportedOn("2024-06-01"));
  stored = store.submissions();
  EXPECT_EQ(stored[0].status, SubmissionStatus::removed);
  EXPECT_EQ(stored[1].status, SubmissionStatus::accepted);
  EXPECT_EQ(stored[1].decidedOn, "2024-06-01");
}

// A sale is an acceptance as of its day: no list older than it undoes it, in whichever order the two
// are imported, and a newer list still may.
TEST_F(ReportApply, ASoldPhotoStaysAcceptedAgainstOlderLists) {
  const auto list = [](SubmissionStatus status) {
    ParsedSubmission listed = submission("A1", "a.jpg", "", 2);
    listed.status = status;
    return fileOf({listed});
  };
  // The helper's date is overwritten with a day that lies after the first two lists and before the
  // June one.
  ParsedSale sold = sale(5, "A1", "a.jpg");
  sold.date = "2024-05-10";
  for (const bool saleFirst : {true, false}) {
    SCOPED_TRACE(saleFirst ? "the sale first" : "the list first");
    testing::TempDir other;
    PortfolioStore fresh{other / "portfolio.sqlite", PortfolioStore::currentSchemaVersion};
    // The photo must exist beforehand: a sale creates none, and when it comes first there is no
    // stored asset number, so it links by file name.
    fresh.upsertPhoto(PhotoInput{.fileName = "a.jpg"}, kNow);
    if (saleFirst) fresh.apply(fileOf({}, {sold}), "may.csv", true);
    fresh.apply(list(SubmissionStatus::rejected), "january.csv", true, reportedOn("2024-01-15"));
    fresh.apply(list(SubmissionStatus::pending), "march.csv", true, reportedOn("2024-03-01"));
    if (!saleFirst) fresh.apply(fileOf({}, {sold}), "may.csv", true);
    ASSERT_EQ(fresh.submissions().size(), 1u);
    EXPECT_EQ(fresh.submissions()[0].status, SubmissionStatus::accepted);
    // The acceptance is dated by the day of the sale, in both orders of import.
    EXPECT_EQ(fresh.submissions()[0].decidedOn, "2024-05-10");
    fresh.apply(list(SubmissionStatus::removed), "june.csv", true, reportedOn("2024-06-01"));
    EXPECT_EQ(fresh.submissions()[0].status, SubmissionStatus::removed);
  }
}

// The same reports imported in every order give the same database: a sale imported before the list
// that brings its photo is linked to it when the list comes, and the acceptance the sale proves holds
// against an older rejection as it does when the list comes first.
TEST(ReportApplyOrder, EveryOrderOfTheSameReportsGivesTheSameDatabase) {
  GenericMapping listColumns;
  listColumns.agency = "Adobe Stock";
  listColumns.columns.assetID = 0;
  listColumns.columns.fileName = 1;
  listColumns.columns.status = 2;
  listColumns.columns.reason = 3;
  const auto list = [&](const std::string& rows) {
    return PortfolioImporter::parse(DelimitedReader::read("ID,File,Status,Reason\n" + rows), listColumns);
  };
  struct Report {
    std::string name;
    ParsedFile file;
    std::string date;
  };
  // The sales carry no file name, so they can reach a photo only through the asset number a list
  // brings. Each asset tests one rule: 1001 is rejected before its sale and ends accepted, 1002 is
  // removed after its sale and ends removed, and 1003 is merely pending in a later list, which
  // does not undo the acceptance.
  const std::vector<Report> reports = {
      {"may.csv",
       PortfolioImporter::parseAuto(DelimitedReader::read("Asset ID,Title,Date,Earnings\n"
                                                          "1001,Red fox,2024-05-10,1.00\n"
                                                          "1002,Owl,2024-05-11,2.00\n"
                                                          "1003,Elk,2024-05-12,4.00\n")),
       ""},
      {"january.csv", list("1001,fox.jpg,Rejected,Noise\n1002,owl.jpg,Accepted,\n"), "2024-01-15"},
      {"july.csv", list("1002,owl.jpg,Removed,\n1003,elk.jpg,Pending,\n"), "2024-07-01"},
  };
  // What a user sees of the database, photos named by their files (ids follow the order of creation).
  const auto state = [](PortfolioStore& store) {
    std::map<std::int64_t, std::string> names;
    for (const PortfolioPhoto& photo : store.photos()) names[photo.id] = photo.fileName;
    std::vector<std::string> lines;
    for (const Submission& s : store.submissions())
      lines.push_back(names[s.photoID] + " " + s.agencyAssetID + " " +
                      std::string(submissionStatusText(s.status)) + " " + s.reason + " " + s.decidedOn);
    for (const SaleRow& sale : store.sales())
      lines.push_back(sale.date + " " + sale.agencyAssetID + " " + std::to_string(sale.netMicros) + " " +
                      (sale.photoID ? names[*sale.photoID] : "no photo"));
    // Sorting takes out the order of insertion, which differs between the permutations.
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  // Written in sorted order to compare directly with state(). The double spaces are empty reasons:
  // the "Noise" of the January rejection must not outlive the acceptance.
  const std::vector<std::string> expected = {
      "2024-05-10 1001 1000000 fox.jpg",   "2024-05-11 1002 2000000 owl.jpg",
      "2024-05-12 1003 4000000 elk.jpg",   "elk.jpg 1003 accepted  2024-05-12",
      "fox.jpg 1001 accepted  2024-05-10", "owl.jpg 1002 removed  2024-07-01",
  };
  // Must start sorted: next_permutation() returns false on wrapping round to the sorted order, so
  // the loop covers the 3! = 6 orders exactly once.
  std::vector<std::size_t> order = {0, 1, 2};
  do {
    std::string names;
    for (const std::size_t i : order) names += reports[i].name + " ";
    SCOPED_TRACE(names);
    testing::TempDir dir;
    PortfolioStore store{dir / "portfolio.sqlite", PortfolioStore::currentSchemaVersion};
    // The sales report passes an empty report date, as its rows carry their own.
    for (const std::size_t i : order)
      store.apply(reports[i].file, reports[i].name, true, reportedOn(reports[i].date));
    EXPECT_EQ(state(store), expected);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(ReportApply, DailyTotalsAndPerPhotoRowsOfTheSameMonthsAreNamed) {
  const ParsedFile daily = PortfolioImporter::parseAuto(DelimitedReader::read(
      "Date,Total Downloads,Total Earnings\n2024-03-01,2,59.21\n2024-04-02,1,0.40\n2024-06-02,1,0.40\n"));
  GenericMapping mapping;
  mapping.agency = "shutterstock";  // the same agency in another case
  mapping.columns.fileName = 0;
  mapping.columns.date = 1;
  mapping.columns.net = 2;
  const ParsedFile perPhoto = PortfolioImporter::parse(
      DelimitedReader::read(
          "File,Date,Net\na.jpg,2024-03-05,59.21\nb.jpg,2024-04-09,1.00\nc.jpg,2024-05-01,1.00\n"),
      mapping);
  EXPECT_TRUE(store.overlappingMonths(perPhoto).empty());
  store.apply(daily, "daily.csv", true);
  // The months present on both sides: May has per-photo rows alone and June a daily total alone.
  // These would count the same money twice.
  EXPECT_EQ(store.overlappingMonths(perPhoto), (std::vector<std::string>{"2024-03", "2024-04"}));
  EXPECT_TRUE(store.overlappingMonths(daily).empty());  // the same kind restates, it does not overlap
  // Amounts in different currencies cannot be the same money, so the months no longer overlap.
  ParsedFile euros = perPhoto;
  for (ParsedSale& sale : euros.sales) sale.currency = "EUR";
  EXPECT_TRUE(store.overlappingMonths(euros).empty());

  // Per-photo rows without dates may be of any month: they meet every month of the daily totals, and
  // stored, every month of a daily file.
  const ParsedFile undated = PortfolioImporter::parseAuto(
      DelimitedReader::read("Media ID,Description,Your Share\n2150001,Red fox,59.21\n"));
  EXPECT_EQ(store.overlappingMonths(undated), (std::vector<std::string>{"2024-03", "2024-04", "2024-06"}));
  // The same check the other way round, with the per-photo rows stored first and the daily file
  // arriving second.
  testing::TempDir other;
  PortfolioStore perPhotoFirst{other / "portfolio.sqlite", PortfolioStore::currentSchemaVersion};
  perPhotoFirst.apply(undated, "earnings.csv", true);
  EXPECT_EQ(perPhotoFirst.overlappingMonths(daily),
            (std::vector<std::string>{"2024-03", "2024-04", "2024-06"}));
}

// The stop is requested before apply() starts, so the outcome does not depend on timing. The
// exception must leave no sales and no import record either.
TEST_F(ReportApply, AStoppedImportLeavesNothing) {
  std::stop_source stop;
  stop.request_stop();
  const ParsedFile file = parseSample("f2-shutterstock-per-image.csv");
  EXPECT_THROW(store.apply(file, "earnings.csv", true, stoppedBy(stop.get_token())), Cancelled);
  EXPECT_TRUE(store.sales().empty());
  EXPECT_TRUE(store.imports().empty());
}

}  // namespace
}  // namespace tavimond
