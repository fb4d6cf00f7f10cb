/*
 * Tests the batch of photos through the model's public calls: adding, selecting, editing,
 * removing, saving and loading again, and after that the settings. Adds and delayed saves finish
 * through the event loop, so a test acts, then runs the posted work or moves the manual clock, and
 * then looks at the result. A save falls due 800 ms after the last change, while persist() writes
 * without that wait. A test that needs a certain starting state writes a batch file first and lets
 * a new model read it at launch.
 */
#include "app/model/app_model.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "app/model/thread_work_pool.hpp"
#include "app_model_fixture.hpp"
#include "core/learning/learning_store.hpp"
#include "core/places/place_finder.hpp"
#include "core/records/batch_file.hpp"
#include "support/manual_loop.hpp"
#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tavimond::app {
namespace {

using namespace std::chrono_literals;
using namespace test;

TEST_F(AppModelTest, AddingAFolderAddsItsPhotosInNameOrderAndSelectsTheFirst) {
  const auto folder = dir / "photos";
  picture("IMG_10.jpg");
  picture("IMG_2.jpg");
  picture(".hidden.jpg");
  picture("sub/IMG_1.jpg");
  picture("b.png");
  picture("c.tif");
  // The HEIC file is made from a JPEG, which is removed again so that the folder holds d.heic
  // alone.
  testing::makeHeic(picture("d-source.jpg"), folder / "d.heic");
  std::filesystem::remove(folder / "d-source.jpg");
  testing::writeText(folder / "notes.txt", "not a photo");
  testing::editMetadata(picture("gps.jpg"), [](Exiv2::Image& image) {
    image.exifData()["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    // Degrees, minutes and seconds as fractions: 48 + 51/60 + 24/3600 is about 48.857 north, and
    // the longitude below, 2 + 21/60 + 7/3600, is about 2.352 east.
    image.exifData()["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 24/1";  // Paris
    image.exifData()["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    image.exifData()["Exif.GPSInfo.GPSLongitude"] = "2/1 21/1 7/1";
  });

  auto model = make();
  const auto ids = addNow(*model, {folder});

  EXPECT_EQ(names(*model),
            (std::vector<std::string>{"b.png", "c.tif", "d.heic", "gps.jpg", "IMG_2.jpg", "IMG_10.jpg"}));
  ASSERT_EQ(ids.size(), 6u);
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], model->photos()[i].id);
  EXPECT_EQ(model->selection(), std::unordered_set<Uuid>{ids.front()});
  EXPECT_EQ(model->focused()->id, ids.front());
  EXPECT_FALSE(model->lastError());
  // Index 3 is gps.jpg in the order checked above. b.png at index 0 carries no position and so
  // gets no place.
  const PhotoRecord& gps = model->photos()[3];
  ASSERT_TRUE(gps.place);
  EXPECT_EQ(gps.place->name, "Paris");
  EXPECT_LE(gps.place->distanceKm, 50);
  EXPECT_FALSE(model->photos()[0].place);
  for (const auto& record : model->photos()) EXPECT_EQ(record.status, Status::new_);
}

TEST_F(AppModelTest, AddingSkipsDuplicatesAndOtherTypesAndCountsUnreadableFiles) {
  const auto a = picture("a.jpg");
  const auto b = picture("b.jpg");
  testing::writeText(dir / "photos/notes.txt", "text");
  testing::writeText(dir / "photos/broken.jpg", "not a picture");
  // A name whose bytes are not UTF-8 is a photo like any other. Before, it was counted as unreadable:
  // {x.jpg, b.jpg, broken.jpg, caf\xe9.jpg} added b.jpg and said "3 files could not be read as a
  // photo.", naming caf\uFFFD.jpg; now it adds b.jpg and caf\xe9.jpg and names the other two.
  const std::filesystem::path latin1 = dir / "photos" / std::string("caf\xe9.jpg");
  std::filesystem::copy_file(a, latin1);

  auto model = make();
  // This photo is in the batch before the cases start, so the first case meets a file that is
  // already there.
  addNow(*model, {a});
  const auto first = model->photos()[0].id;

  struct Case {
    const char* name;
    std::vector<std::filesystem::path> paths;
    std::vector<std::string> added;
    std::optional<std::string> lastError;
  };
  // A file already in the batch and a file of another type are passed over without a message,
  // while a missing or broken photo is counted. With seven unreadable files five are named and 7 -
  // 5 = 2 are counted. The last case names one new file twice within a single call and gets two
  // records.
  const std::vector<Case> cases = {
      {"a file already in the batch", {a}, {}, std::nullopt},
      {"a text file", {dir / "photos/notes.txt"}, {}, std::nullopt},
      {"a missing photo", {dir / "photos/x.jpg"}, {}, "1 file could not be read as a photo.\nx.jpg"},
      {"two unreadable beside readable ones, named in order",
       {dir / "photos/x.jpg", b, dir / "photos/broken.jpg", latin1},
       {"b.jpg", "caf\xe9.jpg"},
       "2 files could not be read as a photo.\nx.jpg\nbroken.jpg"},
      {"more than five: the first five named and the rest counted",
       {dir / "photos/u1.jpg", dir / "photos/u2.jpg", dir / "photos/u3.jpg", dir / "photos/u4.jpg",
        dir / "photos/u5.jpg", dir / "photos/u6.jpg", dir / "photos/u7.jpg"},
       {},
       "7 files could not be read as a photo.\nu1.jpg\nu2.jpg\nu3.jpg\nu4.jpg\nu5.jpg\nand 2 more."},
      {"the same new file twice",
       {dir / "photos/c.jpg", dir / "photos/c.jpg"},
       {"c.jpg", "c.jpg"},
       std::nullopt},
  };
  testing::makePicture(dir / "photos/c.jpg", 8, 6);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one model. The message and the selection are put back for each, but photos
    // added by earlier cases stay, which is why the new ones are counted from the size before the
    // add.
    model->setLastError(std::nullopt);
    model->setSelection({first});
    const std::size_t before = model->photos().size();
    const auto ids = addNow(*model, c.paths);
    std::vector<std::string> added;
    for (std::size_t i = before; i < model->photos().size(); ++i)
      added.push_back(model->photos()[i].filename());
    EXPECT_EQ(added, c.added);
    EXPECT_EQ(ids.size(), c.added.size());
    EXPECT_EQ(model->lastError(), c.lastError);
    // An add that brings nothing leaves the selection alone; otherwise the first new record
    // becomes the whole selection.
    EXPECT_EQ(model->selection(),
              ids.empty() ? std::unordered_set<Uuid>{first} : std::unordered_set<Uuid>{ids[0]});
  }
}

TEST_F(AppModelTest, AFileOfAnAddUnderWayCountsAsInTheBatch) {
  const auto a = picture("a.jpg");
  auto model = make();
  std::vector<std::vector<Uuid>> done;
  model->add({a}, [&](std::vector<Uuid> ids) { done.push_back(ids); });
  // Given before the loop has run, so the first add is not finished. The file itself and its
  // folder both lead to a.jpg, which the first add has already claimed.
  model->add({a, dir / "photos"}, [&](std::vector<Uuid> ids) { done.push_back(ids); });
  ASSERT_TRUE(loop.runUntil([&] { return done.size() == 2; }));
  EXPECT_EQ(done[0].size(), 1u);
  EXPECT_TRUE(done[1].empty());
  EXPECT_EQ(model->photos().size(), 1u);
}

TEST_F(AppModelTest, ThousandsOfFilesArriveInStepsInBatchOrder) {
  const auto folder = dir / "many";
  std::filesystem::create_directories(folder);
  const auto source = picture("source.jpg");
  // Three full steps and a last one of five files, hence the four appends expected below. One
  // broken file falls in the second step and one in the fourth, and neither empties its step.
  const std::size_t count = 3 * AppModel::kAddStep + 5;
  // Two files of later steps are no pictures: named by where they stand, not where their step does.
  const std::set<std::size_t> broken{AppModel::kAddStep + 2, 3 * AppModel::kAddStep + 1};
  // The numbers are not padded. Name order compares them as numbers, so file i also stands at
  // place i of the folder.
  const auto name = [](std::size_t i) { return "IMG_" + std::to_string(i) + ".jpg"; };
  for (std::size_t i = 0; i < count; ++i) {
    if (broken.contains(i)) {
      testing::writeText(folder / name(i), "not a picture");
    } else {
      std::filesystem::copy_file(source, folder / name(i));
    }
  }

  // With three threads, files can be finished in another order than they were started in, and the
  // batch order must hold all the same. The pool is declared before the model so that it outlives
  // it.
  ThreadWorkPool pool(3);
  auto model = make(&pool);
  std::vector<std::size_t> sizes;
  model->observe([&](const AppModel::Change& change) {
    if (change.field == AppModel::Field::photos) sizes.push_back(model->photos().size());
  });
  const auto ids = addNow(*model, {folder});

  ASSERT_EQ(model->photos().size(), count - broken.size());
  EXPECT_EQ(sizes.size(), 4u);  // one append per step
  // Counts readable photos only, while i counts all files: after the first broken one the two are
  // one apart, and ids has no entry for a broken file either.
  std::size_t position = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (broken.contains(i)) continue;
    EXPECT_EQ(model->photos()[position].filename(), name(i));
    EXPECT_EQ(model->photos()[position].id, ids[position]);
    ++position;
  }
  // A std::set is sorted, so begin() is the file of the earlier step and rbegin() that of the
  // later one, the order in which the message must name them.
  EXPECT_EQ(model->lastError(), "2 files could not be read as a photo.\n" + name(*broken.begin()) + "\n" +
                                    name(*broken.rbegin()));
}

TEST_F(AppModelTest, ClearingTheBatchDropsAnAddUnderWay) {
  const auto a = picture("a.jpg");
  auto model = make();
  std::optional<std::vector<Uuid>> done;
  model->add({a}, [&](std::vector<Uuid> ids) { done = ids; });
  // The loop has not run since add(), so the photo's result is still outstanding when the batch is
  // cleared.
  model->clearBatch();
  loop.runPosted();
  // The callback of a dropped add is still called, with an empty list, so a caller waiting for it
  // is not left hanging.
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->empty());
  EXPECT_TRUE(model->photos().empty());
  EXPECT_FALSE(model->adding());
}

TEST_F(AppModelTest, RemovingAndClearing) {
  auto model = make();
  const auto ids = addNow(*model, {picture("a.jpg"), picture("b.jpg"), picture("c.jpg")});
  model->setSelection({ids[1], ids[2]});
  // A message set beforehand shows that neither remove() nor clearBatch() touches lastError.
  model->setLastError("kept");
  model->remove({ids[1]});
  EXPECT_EQ(names(*model), (std::vector<std::string>{"a.jpg", "c.jpg"}));
  // A removed record leaves the selection too; the other selected one stays selected.
  EXPECT_EQ(model->selection(), std::unordered_set<Uuid>{ids[2]});

  model->clearBatch();
  EXPECT_TRUE(model->photos().empty());
  EXPECT_TRUE(model->selection().empty());
  EXPECT_EQ(model->lastError(), "kept");
}

// Where the photo list extends the selection from: kept by every selection that still holds it (a user
// extending step by step), moved by one that leaves it out (an add, a near-duplicate picked, a removal).
TEST_F(AppModelTest, TheSelectionAnchorMovesOnlyWhenTheSelectionLeavesIt) {
  auto model = make();
  const auto ids = addNow(*model, {picture("a.jpg"), picture("b.jpg"), picture("c.jpg"), picture("d.jpg")});
  EXPECT_EQ(model->selectionAnchor(), ids[0]);  // an add: its first new record
  model->setSelection({ids[0], ids[1], ids[2]});
  // Growing and then shrinking the selection keeps the anchor, because both selections hold the
  // first photo.
  model->setSelection({ids[0], ids[1]});
  EXPECT_EQ(model->selectionAnchor(), ids[0]);
  // The selection is a set, so the order written here means nothing: c.jpg stands before d.jpg in
  // the batch and becomes the anchor.
  model->setSelection({ids[3], ids[2]});  // leaves it out: the first selected in batch order
  EXPECT_EQ(model->selectionAnchor(), ids[2]);
  const auto added = addNow(*model, {picture("e.jpg")});
  EXPECT_EQ(model->selectionAnchor(), added[0]);
  // This selection still holds the anchor e.jpg, so it stays although b.jpg and c.jpg come first.
  // Its removal then moves the anchor to b.jpg, the first one left in the selection.
  model->setSelection({ids[1], ids[2], added[0]});
  model->remove({added[0]});
  EXPECT_EQ(model->selectionAnchor(), ids[1]);
  model->clearBatch();
  EXPECT_FALSE(model->selectionAnchor());
}

// Clear Batch as the menu asks for it: words that exist only in the batch are not thrown away without
// a question, and every way out of the question but "Clear Batch" keeps them.
TEST_F(AppModelTest, ClearBatchAsksFirstWhenWordsAreNotSaved) {
  {
    // Saved, new and failed records do not count as holding unsaved words, so the batch is cleared
    // without a question.
    auto model = modelWith({storedRecord(picture("s.jpg"), Status::saved),
                            storedRecord(picture("n.jpg"), Status::new_),
                            storedRecord(picture("f.jpg"), Status::failed)});
    model->requestClearBatch();
    EXPECT_TRUE(prompter.alerts.empty());
    EXPECT_TRUE(model->photos().empty());
  }
  // The described and the edited record count and the saved one does not, which gives the 2 photos
  // in the message for a batch of 3.
  auto model = modelWith({storedRecord(picture("d.jpg"), Status::described),
                          storedRecord(picture("e.jpg"), Status::edited),
                          storedRecord(picture("s.jpg"), Status::saved)});
  // Dismissed (Escape, the close button), Cancel, then Clear Batch.
  const std::vector<std::pair<std::optional<std::size_t>, std::size_t>> answers{
      {std::nullopt, 3}, {0, 3}, {1, 0}};
  // Each pair holds the index of the pressed button and the photos left afterwards. The answer
  // that clears must come last, since the next request would find an empty batch.
  for (const auto& [button, left] : answers) {
    prompter.reply = AlertAnswer{.button = button};
    model->requestClearBatch();
    // In the output of a failure, 99 stands for a question that was dismissed without a button.
    EXPECT_EQ(model->photos().size(), left) << (button ? *button : 99);
  }
  ASSERT_EQ(prompter.alerts.size(), 3u);
  const Alert& alert = prompter.alerts[0];
  EXPECT_EQ(alert.message, "2 photos have titles or keywords that are not saved into their files.");
  EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Cancel", "Clear Batch"}));
  // An index into the buttons, so 0 is "Cancel".
  EXPECT_EQ(alert.cancel, 0u);
  EXPECT_EQ(AppModel::unsavedWordsText(1),
            "1 photo has a title or keywords that are not saved into its file.");
}

TEST_F(AppModelTest, TheAddPanelAsksForPhotosAndFolders) {
  auto model = make();
  // Set before the panel is opened: the prompter hands this path back as the user's choice.
  prompter.answer = {picture("a.jpg")};
  model->addPanel();
  loop.runUntil([&] { return !model->adding(); });
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].message, "Choose photos or a folder of photos.");
  EXPECT_TRUE(prompter.shown[0].files && prompter.shown[0].folders && prompter.shown[0].multiple);
  EXPECT_EQ(names(*model), std::vector<std::string>{"a.jpg"});
}

TEST_F(AppModelTest, BindingWritesSetTheStatusTheSaveNeeds) {
  Place paris;
  paris.name = "Paris";
  paris.country = "France";
  paris.countryCode = "FR";
  // Differs from Paris in the name alone, which must be enough to count as another place.
  Place lyon = paris;
  lyon.name = "Lyon";

  struct Case {
    const char* name;
    Status status;
    bool editorial;
    std::function<void(PhotoRecord&)> edit;
    Status expected;
  };
  // Title, keyword order and the editorial flag turn a record into an edited one. Place and day do
  // so when the record is editorial; without the flag a new place is stored and the status stays.
  // Changed categories leave a saved record saved.
  const std::vector<Case> cases = {
      {"only the place of a described record", Status::described, false,
       [&](PhotoRecord& r) { r.place = lyon; }, Status::described},
      {"the title of a described record", Status::described, false,
       [](PhotoRecord& r) { r.title = "Harbour"; }, Status::edited},
      {"the keyword order of a new record", Status::new_, false,
       [](PhotoRecord& r) { std::swap(r.keywords[0], r.keywords[1]); }, Status::edited},
      {"the editorial flag of a saved record", Status::saved, false,
       [](PhotoRecord& r) { r.editorial = true; }, Status::edited},
      {"the place of an editorial record read from its file", Status::fromFile, true,
       [&](PhotoRecord& r) { r.place = lyon; }, Status::edited},
      {"the day of a saved editorial record", Status::saved, true, [](PhotoRecord& r) { r.day = 9; },
       Status::edited},
      {"the place of a saved record that is not editorial", Status::saved, false,
       [&](PhotoRecord& r) { r.place = lyon; }, Status::saved},
      {"the categories of a saved editorial record", Status::saved, true,
       [](PhotoRecord& r) { r.shutterstockCategories = {"Nature"}; }, Status::saved},
  };
  const auto file = picture("x.jpg");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PhotoRecord record = storedRecord(file, c.status);
    // Two keywords, since one case swaps the first two.
    record.keywords = {"boat", "sea"};
    record.editorial = c.editorial;
    record.place = paris;
    record.month = 5;
    record.year = 2024;
    auto model = modelWith({record});
    std::vector<AppModel::Change> changes;
    // Attached after the model has loaded its batch, so just the one write through the binding is
    // heard.
    model->observe([&](const AppModel::Change& change) { changes.push_back(change); });

    auto binding = model->binding(record.id);
    ASSERT_TRUE(binding);
    // A copy: the edit reaches the model when set() is called, not before.
    PhotoRecord value = binding->get();
    c.edit(value);
    binding->set(value);

    const PhotoRecord& stored = model->photos()[0];
    EXPECT_EQ(stored.status, c.expected);
    // The same edit is made on the test's own record. Comparing whole records then shows that the
    // write changed the edited field and the status and nothing else.
    c.edit(record);
    record.status = c.expected;
    EXPECT_EQ(stored, record);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].field, AppModel::Field::photos);
    // The change names the record it is about, so a listener can tell which photo was edited.
    EXPECT_EQ(changes[0].record, record.id);
  }
}

TEST_F(AppModelTest, ABindingOutlivesItsRecord) {
  auto model = modelWith({storedRecord(picture("a.jpg"), Status::described)});
  const PhotoRecord original = model->photos()[0];
  // An id that is not in the batch gives no binding at all.
  EXPECT_FALSE(model->binding(Uuid::random()));
  auto binding = model->binding(original.id);
  ASSERT_TRUE(binding);
  model->remove({original.id});
  PhotoRecord value = binding->get();
  // With its record gone, the binding answers with the record as it last was instead of failing.
  EXPECT_EQ(value, original);
  value.title = "late";
  // A late write is dropped: it must not bring the removed record back.
  binding->set(value);
  EXPECT_TRUE(model->photos().empty());
  model.reset();
  // Still the original and not "late", so the dropped write did not reach the binding's own copy
  // either, and reading it does not need the model.
  EXPECT_EQ(binding->get(), original);
}

TEST_F(AppModelTest, AddingKeywordsToSeveralRecords) {
  PhotoRecord saved = storedRecord(picture("a.jpg"), Status::saved);
  saved.keywords = {"beach"};
  PhotoRecord fresh = storedRecord(picture("b.jpg"), Status::new_);
  PhotoRecord complete = storedRecord(picture("c.jpg"), Status::described);
  complete.keywords = {"SUNSET", "Beach"};
  auto model = modelWith({saved, fresh, complete});

  // One keyword differs from an existing one in case alone, one is given twice, and the last id
  // belongs to no record.
  model->addKeywords({"Beach", "sunset", "sunset"}, {saved.id, fresh.id, complete.id, Uuid::random()});

  // Keywords are compared without regard to case and the spelling already there wins: "beach"
  // stays and "sunset" is added once.
  EXPECT_EQ(model->photos()[0].keywords, (std::vector<std::string>{"beach", "sunset"}));
  EXPECT_EQ(model->photos()[0].status, Status::edited);
  // A new record's keyword change is worth saving too.
  EXPECT_EQ(model->photos()[1].keywords, (std::vector<std::string>{"Beach", "sunset"}));
  EXPECT_EQ(model->photos()[1].status, Status::edited);
  EXPECT_EQ(model->photos()[2].keywords, complete.keywords);
  // Both words were there already, so nothing changed and the record does not become edited.
  EXPECT_EQ(model->photos()[2].status, Status::described);
}

TEST_F(AppModelTest, TheBatchIsSavedOnceAfterTheLastOfSeveralChanges) {
  auto model = make();
  const auto a = picture("a.jpg");
  addNow(*model, {a});
  // Each change starts the 800 ms anew. Counted from the add, the keyword comes at 500 ms; at 1299
  // ms the file is still missing although the add is long past its own 800 ms, and at 1300 ms it
  // is written.
  loop.advance(500ms);
  model->addKeywords({"harbour"}, {model->photos()[0].id});
  loop.advance(799ms);
  EXPECT_FALSE(std::filesystem::exists(folders.batch()));
  advance(*model, 1ms);
  const auto saved = BatchFile::load(folders.batch());
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->photos.size(), 1u);
  EXPECT_EQ(saved->photos[0].keywords, std::vector<std::string>{"harbour"});
  // The save leaves no timer behind, so an unchanged batch is not written again.
  EXPECT_EQ(loop.pendingTimers(), 0u);

  // The save at quit does not wait for the timer.
  model->remove({model->photos()[0].id});
  model->persist();
  EXPECT_TRUE(BatchFile::load(folders.batch())->photos.empty());
  // The removal had started a timer. persist() writes the batch and leaves none running, so no
  // second save follows.
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST_F(AppModelTest, SavesKeepTheTextsOfUnchangedRecordsAndTheSaveAtQuitWaitsForTheWriter) {
  auto model = make();
  addNow(*model, {picture("a.jpg"), picture("b.jpg")});
  const Uuid a = model->photos()[0].id;
  const Uuid b = model->photos()[1].id;
  advance(*model, 800ms);
  // The following steps change one record at a time, so each save puts one new text beside texts
  // kept from the save before.
  model->addKeywords({"one"}, {a});
  advance(*model, 800ms);
  model->addKeywords({"two"}, {b});
  advance(*model, 800ms);
  // With a.jpg gone, b.jpg moves to index 0. A kept text has to follow its record, not its
  // position.
  model->remove({a});
  loop.advance(800ms);  // handed to the writer; the quit's save comes after it
  model->addKeywords({"three"}, {b});
  // An earlier save may still be with the writer. If persist() did not wait for it, the older
  // batch could land last and "three" would be lost.
  model->persist();

  // The file holds exactly what the batch holds, as a whole encoding gives it.
  EXPECT_EQ(testing::readText(folders.batch()), BatchFile(model->photos()).encoded());
  // Lets whatever the writer posted arrive after the quit's save; the file must still hold the
  // newest keywords.
  loop.runPosted();
  EXPECT_EQ(BatchFile::load(folders.batch())->photos[0].keywords, (std::vector<std::string>{"two", "three"}));
  EXPECT_TRUE(sysLog.lines.empty());
}

TEST_F(AppModelTest, TextsMadeAheadAfterLaunchNeverOutliveAChangeOfTheirRecord) {
  const auto a = picture("a.jpg");
  std::vector<PhotoRecord> records;
  // More records than one step takes, so a further step has to follow the first.
  for (std::size_t i = 0; i < AppModel::kWarmStep + 44; ++i) {
    records.push_back(storedRecord(a, Status::described));
    records.back().title = "Harbour " + std::to_string(i);
  }
  BatchFile(records).save(folders.batch());
  // Jobs wait in this pool until the test runs them, which lets the change below fall exactly
  // between the making of a text and its arrival.
  ManualPool pool;
  auto model = make(&pool);
  while (pool.runNext()) {
  }  // the sweep of stale files and the first step of texts
  // The first record changes while its text is on its way back.
  model->addKeywords({"changed"}, {records[0].id});
  // Delivers the first step's texts, among them one made before "changed" was added. If it were
  // kept as the record's current text, the save below would write the record without that keyword.
  loop.runPosted();
  while (pool.runNext()) loop.runPosted();
  EXPECT_TRUE(pool.jobs.empty());  // the steps end

  advance(*model, 800ms);
  EXPECT_EQ(testing::readText(folders.batch()), BatchFile(model->photos()).encoded());
  EXPECT_EQ(BatchFile::load(folders.batch())->photos[0].keywords, std::vector<std::string>{"changed"});
}

TEST_F(AppModelTest, RecordsSharingAnIdAreSavedAsTheyAre) {
  PhotoRecord first = storedRecord(picture("a.jpg"), Status::described);
  first.title = "first";
  // A copy with the same id and another title. Texts looked up by id alone would write one
  // record's words for both.
  PhotoRecord second = first;
  second.title = "second";
  auto model = modelWith({first, second});
  // The first round saves freshly made texts; the second starts with texts already kept under the
  // shared id.
  for (int round = 0; round < 2; ++round) {
    model->addKeywords({"word" + std::to_string(round)}, {first.id});
    advance(*model, 800ms);
    EXPECT_EQ(testing::readText(folders.batch()), BatchFile(model->photos()).encoded());
  }
  model->remove({});  // a save with nothing changed: kept texts only
  advance(*model, 800ms);
  const auto saved = BatchFile::load(folders.batch());
  EXPECT_EQ(saved->photos[0].title, "first");
  EXPECT_EQ(saved->photos[1].title, "second");
}

TEST_F(AppModelTest, LaunchDropsRecordsWhoseFileIsGoneUnlessTheyHoldUnsavedWords) {
  const auto kept = storedRecord(picture("kept.jpg"), Status::new_);
  const auto goneNew = storedRecord(dir / "photos/gone-new.jpg", Status::new_);
  const auto goneSaved = storedRecord(dir / "photos/gone-saved.jpg", Status::saved);
  // Words of a described or edited record may exist nowhere but in the batch, so it stays even
  // without its file. A new record holds none yet and a saved one has had its words written, so
  // those two are dropped.
  const auto goneDescribed = storedRecord(dir / "photos/gone-described.jpg", Status::described);
  const auto goneEdited = storedRecord(dir / "photos/gone-edited.jpg", Status::edited);
  // A stale temporary file of an interrupted metadata write beside a kept photo.
  const auto stale = dir / "photos/.tavimond-0123ABCD-kept.jpg";
  testing::writeText(stale, "half written");
  // Set two hours back so that the file counts as stale.
  std::filesystem::last_write_time(stale, std::filesystem::file_time_type::clock::now() - 2h);

  auto model = modelWith({kept, goneNew, goneSaved, goneDescribed, goneEdited});
  EXPECT_EQ(names(*model), (std::vector<std::string>{"kept.jpg", "gone-described.jpg", "gone-edited.jpg"}));
  EXPECT_FALSE(std::filesystem::exists(stale));
  // No call changed the batch here: dropping records at launch is itself a change that gets saved,
  // and 3 of the 5 records are left.
  advance(*model, 800ms);
  EXPECT_EQ(BatchFile::load(folders.batch())->photos.size(), 3u);
}

TEST_F(AppModelTest, AnUnreadableBatchIsMovedAsideWithoutReplacingAnEarlierOne) {
  // The name of the copy carries a time in seconds. Both launches in this test get the same
  // number, so the second copy has to take the suffix -2.
  const std::string seconds = "1700000000";
  const auto aside = folders.support() / ("batch.unreadable-" + seconds + ".json");
  const auto second = folders.support() / ("batch.unreadable-" + seconds + "-2.json");
  std::filesystem::create_directories(folders.support());
  testing::writeText(folders.batch(), "{not json");

  auto model = make();
  EXPECT_TRUE(model->photos().empty());
  EXPECT_EQ(testing::readText(aside), "{not json");
  EXPECT_FALSE(std::filesystem::exists(folders.batch()));
  // Moving the file aside worked, so no message is shown.
  EXPECT_FALSE(model->lastError());

  // One bad record in the same second: the first copy stays as it was.
  model.reset();
  BatchFile batch({storedRecord(picture("a.jpg"), Status::new_)});
  std::string text = batch.encoded();
  // The five characters are the word new with its quotation marks. The text stays well-formed JSON
  // but holds a status that is not known.
  text.replace(text.find("\"new\""), 5, "\"lost\"");
  testing::writeText(folders.batch(), text);
  model = make();
  // One record that cannot be read sets the whole file aside; the batch is not loaded in part.
  EXPECT_TRUE(model->photos().empty());
  EXPECT_EQ(testing::readText(aside), "{not json");
  EXPECT_EQ(testing::readText(second), text);

  addNow(*model, {picture("b.jpg")});
  advance(*model, 800ms);
  // With the unreadable file out of the way, saving works as usual again.
  EXPECT_EQ(BatchFile::load(folders.batch())->photos.size(), 1u);
}

TEST_F(AppModelTest, AnUnreadableBatchThatCannotBeMovedAsideIsNeverSavedOver) {
  std::filesystem::create_directories(folders.support());
  testing::writeText(folders.batch(), "{not json");
  // Every name it could be moved to is taken.
  for (int n = 1; n <= 1000; ++n) {
    // The first name has no suffix and the others run from -2 to -1000, a thousand taken names in
    // all.
    const std::string suffix = n == 1 ? "" : "-" + std::to_string(n);
    testing::writeText(folders.support() / ("batch.unreadable-1700000000" + suffix + ".json"), "earlier");
  }
  auto model = make();
  addNow(*model, {picture("a.jpg")});
  advance(*model, 800ms);
  // The add made a save due, yet the file is untouched: it is the only copy of what the user had,
  // so saving is held back.
  EXPECT_EQ(testing::readText(folders.batch()), "{not json");
  // One line for the whole run, and the user is shown the same text.
  ASSERT_EQ(sysLog.lines.size(), 1u);
  EXPECT_EQ(model->lastError(), sysLog.lines[0]);
  // The save at quit keeps to the same rule as the delayed one.
  model->persist();
  EXPECT_EQ(testing::readText(folders.batch()), "{not json");
}

TEST_F(AppModelTest, AFailingSaveIsLoggedAndShownOnceUntilASaveSucceeds) {
  auto model = make();
  // A folder where the batch file should be: no rename can replace it.
  std::filesystem::create_directories(folders.batch() / "in-the-way");
  addNow(*model, {picture("a.jpg")});
  const Uuid id = model->photos()[0].id;
  advance(*model, 800ms);
  ASSERT_EQ(sysLog.lines.size(), 1u);
  EXPECT_TRUE(sysLog.lines[0].starts_with("Tavimond could not save the batch: ")) << sysLog.lines[0];
  EXPECT_EQ(model->lastError(), sysLog.lines[0]);

  // Clears the message so that a second showing could be noticed.
  model->setLastError(std::nullopt);
  model->addKeywords({"one"}, {id});
  advance(*model, 800ms);
  EXPECT_EQ(sysLog.lines.size(), 2u);
  EXPECT_FALSE(model->lastError());  // still failing: logged, not shown again

  // With the folder gone the next save succeeds. That ends the row of failures, so the next
  // failure counts as a new one and is shown again.
  std::filesystem::remove_all(folders.batch());
  model->addKeywords({"two"}, {id});
  advance(*model, 800ms);
  EXPECT_EQ(sysLog.lines.size(), 2u);
  EXPECT_EQ(BatchFile::load(folders.batch())->photos[0].keywords, (std::vector<std::string>{"one", "two"}));

  // The saved file has to go before a folder can take its name.
  std::filesystem::remove(folders.batch());
  std::filesystem::create_directories(folders.batch() / "in-the-way");
  model->addKeywords({"three"}, {id});
  advance(*model, 800ms);
  EXPECT_EQ(sysLog.lines.size(), 3u);
  EXPECT_EQ(model->lastError(), sysLog.lines[2]);
}

// The batch, the learning files, the settings, the upload queue, the portfolio and the models hold
// unpublished words, the user's habits and business: the files the program makes are the user's
// alone, and those an earlier version left readable by everyone become so at start.
TEST_F(AppModelTest, TheUsersStateIsTheirsAlone) {
  // lstat looks at the entry itself and does not follow a link; the mask keeps the permission bits
  // and drops the file type.
  const auto mode = [](const std::filesystem::path& entry) {
    struct stat status {};
    EXPECT_EQ(::lstat(entry.c_str(), &status), 0) << entry;
    return status.st_mode & 0777;
  };
  {
    // The first model finds nothing on disk, so the modes checked after this block are those the
    // program gives to files it makes.
    auto model = make();
    addNow(*model, {picture("a.jpg")});
    model->setModelID(VisionModel::small().id);
    model->persist();
  }
  EXPECT_EQ(mode(folders.support()), 0700u);
  EXPECT_EQ(mode(folders.batch()), 0600u);
  EXPECT_EQ(mode(dir / "settings.json"), 0600u);

  const LearningStore learning(folders.support());
  // Empty values are enough here: what counts is that the files exist and which modes they get.
  learning.save(KeywordMemory());
  learning.save(DemandList());
  EXPECT_EQ(mode(learning.memoryPath()), 0600u);
  // The upload queue and log, the portfolio with SQLite's journal files (a run that ended without
  // closing it leaves them) and the models, as an earlier version left them.
  const std::string portfolio = folders.portfolio().string();
  const std::vector<std::filesystem::path> others{folders.uploads(),
                                                  folders.uploadLog(),
                                                  folders.portfolio(),
                                                  portfolio + "-wal",
                                                  portfolio + "-shm",
                                                  portfolio + "-journal",
                                                  folders.models() / "m/config.json"};
  for (const auto& entry : others) testing::writeText(entry, "{}");
  // Opens folders and files to everyone, 0755 and 0644, as the starting point for the launch
  // below, which has to bring them to 0700 and 0600.
  for (const auto& entry : {folders.support(), dir.path(), folders.models()}) ::chmod(entry.c_str(), 0755);
  for (const auto& entry :
       {folders.batch(), learning.memoryPath(), learning.demandPath(), dir / "settings.json"})
    ::chmod(entry.c_str(), 0644);
  for (const auto& entry : others) ::chmod(entry.c_str(), 0644);
  auto model = make();
  // The batch is still read after its mode was changed.
  ASSERT_EQ(model->photos().size(), 1u);
  for (const auto& entry : {folders.support(), dir.path(), folders.models()})
    EXPECT_EQ(mode(entry), 0700u) << entry;
  for (const auto& entry :
       {folders.batch(), learning.memoryPath(), learning.demandPath(), dir / "settings.json"})
    EXPECT_EQ(mode(entry), 0600u) << entry;
  // Stops before the last entry, the file inside the models folder. Its own mode is not checked;
  // the folder's 0700, checked above, already keeps other users out.
  for (std::size_t i = 0; i + 1 < others.size(); ++i) EXPECT_EQ(mode(others[i]), 0600u) << others[i];
  EXPECT_TRUE(sysLog.lines.empty());
}

TEST_F(AppModelTest, SettingsAreReadAtEachReadAndWrittenAtOnce) {
  auto model = make();
  // No settings were written yet, so these are the defaults.
  EXPECT_EQ(model->modelID(), VisionModel::standard().id);
  EXPECT_TRUE(model->dropGeneric());
  EXPECT_TRUE(model->rankKeywords());
  EXPECT_EQ(model->saveModeRaw(), "ask");
  EXPECT_EQ(model->defaultShutterstockRaw(), "");
  EXPECT_EQ(model->defaultDreamstimeRaw(), "");

  // Another writer of the same file (the settings window) is seen at the next read.
  SettingsStore other(dir / "settings.json");
  other.set("rankKeywords", false);
  EXPECT_FALSE(model->rankKeywords());

  std::vector<AppModel::Field> changes;
  model->observe([&](const AppModel::Change& change) { changes.push_back(change.field); });
  model->setModelID(VisionModel::small().id);
  model->setSaveModeRaw("copies");
  // Works in the other direction too: the second store reads what the model has just written,
  // without any call to persist().
  EXPECT_EQ(other.text("modelID"), VisionModel::small().id);
  EXPECT_EQ(other.text("saveMode"), "copies");
  EXPECT_EQ(model->model().id, VisionModel::small().id);
  // Each setter announces its own change; two writes in a row are not merged into one.
  EXPECT_EQ(changes, (std::vector<AppModel::Field>{AppModel::Field::settings, AppModel::Field::settings}));

  model->setModelID("no such model");
  // An id that belongs to no model falls back to the standard one, so callers always get a usable
  // model description.
  EXPECT_EQ(model->model().id, VisionModel::standard().id);
  EXPECT_FALSE(model->modelInstalled());
}

TEST(AppModelDownloadState, FractionOfBytes) {
  // With a total of 0 the fraction is 0 and not the result of a division by zero.
  EXPECT_EQ(AppModel::DownloadState{}.fraction(), 0);
  AppModel::DownloadState state;
  state.done = 1;
  state.total = 4;
  // 1 / 4 can be held exactly in binary, so comparing for equality is sound.
  EXPECT_EQ(state.fraction(), 0.25);
}

}  // namespace
}  // namespace tavimond::app
