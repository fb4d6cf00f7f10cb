// Photos entering the portfolio: which row an incoming photo is, and what an update keeps.

#include <gtest/gtest.h>

#include "core/portfolio/store/hashing.hpp"
#include "core/portfolio/store/portfolio_store.hpp"
#include "core/records/photo_record.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

using testing::TempDir;
using testing::writeText;

// A fixed time lets the last test compare a stored row whole, including when it was added.
const PortfolioStore::Clock::time_point kNow{std::chrono::seconds(1'700'000'000)};

// Leaves recordID unset; a test that needs one fills it in afterwards. Title and keywords default
// to empty, which an update takes as "not given" rather than as a wish to clear them.
PhotoInput input(std::optional<std::string> path, std::string name, std::optional<std::string> hash,
                 std::string title = {}, std::vector<std::string> keywords = {}) {
  return PhotoInput{.recordID = std::nullopt,
                    .path = std::move(path),
                    .fileName = std::move(name),
                    .contentHash = std::move(hash),
                    .title = std::move(title),
                    .keywords = std::move(keywords)};
}

TEST(PortfolioPhotos, TheSameBatchTwiceUpdatesAndKeepsWhatTheNewInputLacks) {
  TempDir dir;
  writeText(dir / "a.jpg", "a");
  writeText(dir / "b.jpg", "b");
  PortfolioStore store(PortfolioStore::inMemory);
  // The hashes are plain labels, not computed from the files, so a test decides by itself which
  // photos count as the same content.
  const std::vector<PhotoInput> first{input((dir / "a.jpg").string(), "a.jpg", "ha", "Dune", {"sand", "sky"}),
                                      input((dir / "b.jpg").string(), "b.jpg", "hb", "Sea", {"wave"})};
  // The first number counts new rows and the second updated ones, so sending the batch again below
  // must give 0 and 2.
  EXPECT_EQ(store.addInputs(first), (PortfolioStore::AddResult{2, 0, 0}));
  const auto stored = store.photos();

  std::vector<PhotoInput> second = first;
  // The two photos cover both sides of an update: the first comes back with its title and keywords
  // emptied, the second with a changed title and the same keyword.
  second[0].title = "";
  second[0].keywords = {};
  second[1].title = "Sea at night";
  EXPECT_EQ(store.addInputs(second), (PortfolioStore::AddResult{0, 2, 0}));
  const auto photos = store.photos();
  ASSERT_EQ(photos.size(), 2u);
  EXPECT_EQ(photos[0], stored[0]);  // empty title and keywords keep the stored ones
  EXPECT_EQ(photos[1].title, "Sea at night");
  EXPECT_EQ(photos[1].keywords, std::vector<std::string>{"wave"});
}

TEST(PortfolioPhotos, AddingBatchRecordsReadsTheirFiles) {
  TempDir dir;
  writeText(dir / "IMG_1.jpg", "picture bytes");
  PhotoRecord record;
  record.id = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  record.path = (dir / "IMG_1.jpg").string();
  record.title = "Dune";
  record.keywords = {"sand"};
  // Differs from the first record only in its id and path, and no file is ever written at that
  // path.
  PhotoRecord gone = record;
  gone.id = Uuid::random();
  gone.path = (dir / "gone.jpg").string();

  PortfolioStore store(PortfolioStore::inMemory);
  // Both records count as added, though one of the files cannot be read.
  EXPECT_EQ(store.addPhotos({record, gone}), (PortfolioStore::AddResult{2, 0, 0}));
  const auto photos = store.photos();
  ASSERT_EQ(photos.size(), 2u);
  // The id was parsed from lower case and is stored in upper case, so lookups by text have to use
  // the upper-case form.
  EXPECT_EQ(photos[0].recordID, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(photos[0].path, record.path);
  // The record is given no file name here; the stored one is the last part of its path.
  EXPECT_EQ(photos[0].fileName, "IMG_1.jpg");
  EXPECT_EQ(photos[0].contentHash, Hashing::contentHash(dir / "IMG_1.jpg"));
  // The comparison above would also hold if both hashes were absent, so this makes sure there is
  // one.
  EXPECT_TRUE(photos[0].contentHash.has_value());
  EXPECT_EQ(photos[0].title, "Dune");
  EXPECT_EQ(photos[0].keywords, std::vector<std::string>{"sand"});
  // A file that cannot be read only loses its hash.
  EXPECT_EQ(photos[1].contentHash, std::nullopt);
  EXPECT_EQ(photos[1].fileName, "gone.jpg");
}

// One stored row of a matching case: its file (relative to the test folder; absent for none), whether
// that file still exists, its name and content hash.
struct StoredRow {
  std::optional<std::string> file;
  // When false, the file is written first and deleted before the incoming photo arrives. It has no
  // effect on a row without a file.
  bool exists = false;
  std::string name;
  std::optional<std::string> hash;
};

struct MatchCase {
  const char* what;
  std::vector<StoredRow> stored;
  std::optional<std::string> file;  // the input's file, relative to the test folder
  std::string name;
  std::optional<std::string> hash;
  int matched;  // index into `stored`, or -1 for a new row
  UpsertOutcome outcome;
};

// A shared hash wins even when the path differs, and a shared path wins even when the hash
// differs. A name counts only if exactly one row has it, that row's file is gone or was never
// known, and the hashes do not contradict each other. On a match the outcome is relinked when the
// row takes a new path, and updated when its path stays.
TEST(PortfolioPhotos, AnIncomingPhotoMatchesByHashThenPathThenAMissingFilesName) {
  // Both read as Café.jpg but differ in bytes, 65 CC 81 against C3 A9, so they can match only
  // after being brought to one form.
  const std::string decomposed = "Cafe\xCC\x81.jpg";  // e + combining acute
  const std::string composed = "Caf\xC3\xA9.jpg";
  // Several cases expect a new row where a match would be a guess: two rows share the name, the
  // hashes are h1 and h2, or the name is empty on both sides.
  const MatchCase cases[] = {
      {"moved: same content, new path",
       {{"old/a.jpg", false, "a.jpg", "h1"}},
       "new/a.jpg",
       "a.jpg",
       "h1",
       0,
       UpsertOutcome::relinked},
      {"same path, new content",
       {{"a.jpg", true, "a.jpg", "h1"}},
       "a.jpg",
       "a.jpg",
       "h2",
       0,
       UpsertOutcome::updated},
      {"from an agency's list, then from the batch",
       {{std::nullopt, false, "a.jpg", std::nullopt}},
       "a.jpg",
       "a.jpg",
       "h1",
       0,
       UpsertOutcome::relinked},
      {"by name, file gone, no hash given",
       {{"old/a.jpg", false, "a.jpg", "h1"}},
       std::nullopt,
       "a.jpg",
       std::nullopt,
       0,
       UpsertOutcome::updated},
      {"by name, but the row's file still exists",
       {{"x/a.jpg", true, "a.jpg", std::nullopt}},
       "y/a.jpg",
       "a.jpg",
       std::nullopt,
       -1,
       UpsertOutcome::added},
      {"by name, file gone but another picture by its hash",
       {{"unmounted/IMG_0001.JPG", false, "IMG_0001.JPG", "h1"}},
       "IMG_0001.JPG",
       "IMG_0001.JPG",
       "h2",
       -1,
       UpsertOutcome::added},
      {"two rows by that name, both gone",
       {{"x/a.jpg", false, "a.jpg", std::nullopt}, {"y/a.jpg", false, "a.jpg", std::nullopt}},
       std::nullopt,
       "a.jpg",
       std::nullopt,
       -1,
       UpsertOutcome::added},
      {"a name with folders in front",
       {{std::nullopt, false, "a.jpg", std::nullopt}},
       std::nullopt,
       "some/folder/a.jpg",
       std::nullopt,
       0,
       UpsertOutcome::updated},
      {"a decomposed name matches a composed one",
       {{std::nullopt, false, composed, std::nullopt}},
       std::nullopt,
       decomposed,
       std::nullopt,
       0,
       UpsertOutcome::updated},
      {"no name, no hash, no path",
       {{std::nullopt, false, "", std::nullopt}},
       std::nullopt,
       "",
       std::nullopt,
       -1,
       UpsertOutcome::added},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folder and store, so rows and files from one cannot match in the
    // next.
    TempDir dir;
    const auto pathOf = [&](const std::optional<std::string>& file) -> std::optional<std::string> {
      if (!file) return std::nullopt;
      return (dir / *file).string();
    };
    PortfolioStore store(PortfolioStore::inMemory);
    std::vector<std::int64_t> ids;
    for (const StoredRow& row : c.stored) {
      if (row.file) {
        std::filesystem::create_directories((dir / *row.file).parent_path());
        // Every stored file exists while the rows go in, even those meant to be missing later. Its
        // content does not matter, as the hash comes from the case.
        writeText(dir / *row.file, "old");
      }
      ids.push_back(store.upsertPhoto(input(pathOf(row.file), row.name, row.hash), kNow).id);
    }
    // Deleting has to wait until all the rows are stored. If x/a.jpg were already gone when
    // y/a.jpg was added, the second could match the first by name, and the case with two rows
    // would start with one.
    for (const StoredRow& row : c.stored) {
      if (row.file && !row.exists) std::filesystem::remove(dir / *row.file);
    }
    const auto result = store.upsertPhoto(input(pathOf(c.file), c.name, c.hash), kNow);
    EXPECT_EQ(result.outcome, c.outcome);
    const auto photos = store.photos();
    // A new row has no counterpart in `stored`, so the count is checked and the comparisons below
    // are skipped.
    if (c.matched < 0) {
      EXPECT_EQ(photos.size(), c.stored.size() + 1);
      continue;
    }
    ASSERT_EQ(photos.size(), c.stored.size());
    EXPECT_EQ(result.id, ids[static_cast<std::size_t>(c.matched)]);
    const PortfolioPhoto& photo = photos[static_cast<std::size_t>(c.matched)];
    // What the input gives replaces the stored value, and what it lacks is kept: h2 takes over
    // from h1, but a missing path leaves the old one. The fallback reads stored[0], which holds
    // because the cases that match all match row 0.
    EXPECT_EQ(photo.path, c.file ? pathOf(c.file) : pathOf(c.stored[0].file));
    EXPECT_EQ(photo.contentHash, c.hash ? c.hash : c.stored[0].hash);
    // Folders in front of the name are dropped and the rest is composed, so "some/folder/a.jpg" is
    // stored as "a.jpg".
    EXPECT_EQ(photo.fileName, PortfolioStore::nfc(std::filesystem::path(c.name).filename().string()));
  }
}

TEST(PortfolioPhotos, APathHeldByAnotherRowMovesToTheRowMatchedByHash) {
  PortfolioStore store(PortfolioStore::inMemory);
  const auto holder = store.upsertPhoto(input("/photos/a.jpg", "a.jpg", "h1"), kNow).id;
  const auto other = store.upsertPhoto(input("/elsewhere/b.jpg", "b.jpg", "h2"), kNow).id;
  // The path points to the first row and the hash to the second. The hash decides, so the second
  // row is the one relinked.
  const auto result = store.upsertPhoto(input("/photos/a.jpg", "a.jpg", "h2"), kNow);
  EXPECT_EQ(result, (PortfolioStore::Upserted{other, UpsertOutcome::relinked}));
  const auto photos = store.photos();
  EXPECT_EQ(photos[0].id, holder);
  // The first row stays but gives up its path, so that two rows never claim the same file here.
  EXPECT_EQ(photos[0].path, std::nullopt);
  EXPECT_EQ(photos[1].path, "/photos/a.jpg");
  EXPECT_EQ(photos[1].fileName, "a.jpg");
}

TEST(PortfolioPhotos, AnInsertedRowKeepsEverythingGiven) {
  PortfolioStore store(PortfolioStore::inMemory);
  // Path and name are both decomposed, and both must come back composed. The keyword "a/b" must
  // stay one keyword despite its slash.
  PhotoInput given = input("/p/Cafe\xCC\x81.jpg", "Cafe\xCC\x81.jpg", "h1", "Title", {"a/b", "c"});
  given.recordID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  const auto result = store.upsertPhoto(given, kNow);
  EXPECT_EQ(result.outcome, UpsertOutcome::added);
  const auto photos = store.photos();
  ASSERT_EQ(photos.size(), 1u);
  // Comparing the whole row also covers the record id and the time passed to upsertPhoto.
  EXPECT_EQ(photos[0], (PortfolioPhoto{.id = result.id,
                                       .recordID = given.recordID,
                                       .path = "/p/Caf\xC3\xA9.jpg",
                                       .fileName = "Caf\xC3\xA9.jpg",
                                       .contentHash = "h1",
                                       .title = "Title",
                                       .keywords = {"a/b", "c"},
                                       .added = kNow}));
}

}  // namespace
}  // namespace tavimond
