// Saving into photo files and copies, the save question, and the export rows and CSV files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/model/app_model.hpp"
#include "app_model_fixture.hpp"
#include "core/export/csv_export.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/learning/learning_store.hpp"
#include "core/photo/photo_file.hpp"

namespace tavimond::app {
namespace {

using namespace test;
namespace stdfs = std::filesystem;

// What exiv2 reads of the written metadata.
struct Written {
  std::string title;
  std::string description;
  std::vector<std::string> keywords;
};

// Reads through Exiv2 instead of PhotoFile, so the writer's results are checked by a second
// reader. Only XMP is looked at. A missing property gives an empty string or an empty list, so a
// test against "" cannot tell an absent field from an empty one.
Written readBack(const stdfs::path& file) {
  const auto snapshot = testing::readWithExiv2(file);
  Written written;
  const auto langAlt = [&](const char* key) {
    const auto it = snapshot.xmp.findKey(Exiv2::XmpKey(key));
    if (it == snapshot.xmp.end()) return std::string();
    std::string text = it->toString();
    // Exiv2 prints a language alternative with its qualifier in front: `lang="x-default" Boats`
    // has to become `Boats` before it can be compared with a record's title.
    const std::string lead = "lang=\"x-default\" ";
    return text.rfind(lead, 0) == 0 ? text.substr(lead.size()) : text;
  };
  written.title = langAlt("Xmp.dc.title");
  written.description = langAlt("Xmp.dc.description");
  const auto subject = snapshot.xmp.findKey(Exiv2::XmpKey("Xmp.dc.subject"));
  if (subject != snapshot.xmp.end()) {
    // The keywords are taken item by item, because toString() without an index would join them
    // into one string, and a comma inside a keyword would then look like a separator.
    for (long i = 0; i < subject->count(); ++i) written.keywords.push_back(subject->toString(i));
  }
  return written;
}

// Files whose names start with a dot: the writer's temporary files.
std::vector<std::string> hiddenFiles(const stdfs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name.front() == '.') names.push_back(name);
  }
  return names;
}

class WritePhotosTest : public AppModelTest {
 protected:
  // The words go into the record only, while the picture on disk stays without them, so whatever
  // readBack finds later was put there by a save. The name is part of each field, which shows when
  // one photo's words land in another's file.
  PhotoRecord describedRecord(const std::string& name, Status status = Status::described) {
    auto record = storedRecord(picture(name), status);
    record.title = "Title of " + name;
    record.description = "Description of " + name;
    record.keywords = {"harbour", "boat", name};
    return record;
  }

  // Runs the steps of a save until it has ended.
  void finishSave(AppModel& model) {
    // Only the loop is driven here. A test that uses a ManualPool must have run the pool's jobs
    // before calling this, or the save is still under way and the expectation fails.
    loop.runPosted();
    EXPECT_FALSE(model.savingPhotos());
  }

  std::vector<Status> statuses(const AppModel& model) {
    std::vector<Status> result;
    for (const auto& record : model.photos()) result.push_back(record.status);
    return result;
  }
};

TEST_F(WritePhotosTest, SavingInPlaceWritesDescribedAndEditedPhotosOfEachFormatAndLearnsThem) {
  const auto heicSource = picture("h-source.jpg");
  testing::makeHeic(heicSource, dir / "photos" / "h.heic");
  stdfs::remove(heicSource);
  // The order matters: the checks below address records and statuses by index. Four of the six are
  // due for saving (a, b, c and h, described or edited). The new and the saved one are there to be
  // left out, hence "1 of 4".
  std::vector<PhotoRecord> records{describedRecord("a.jpg"),
                                   describedRecord("b.tif", Status::edited),
                                   describedRecord("c.png"),
                                   storedRecord(dir / "photos" / "h.heic", Status::edited),
                                   describedRecord("n.jpg", Status::new_),
                                   describedRecord("s.jpg", Status::saved)};
  records[3].title = "Heic title";
  records[3].keywords = {"heic", "boat"};
  auto model = modelWith(records);
  model->setSaveModeRaw("inPlace");

  model->saveSelectedOrAll();
  EXPECT_TRUE(model->savingPhotos());  // one file after the other, each outcome through the loop
  EXPECT_EQ(model->progressText(), "Saving 1 of 4…");
  // Even the first photo keeps its old status here, since a status changes only when the outcome
  // of the write has come back through the loop.
  EXPECT_EQ(statuses(*model)[0], Status::described);
  model->saveSelectedOrAll();  // a second save while one runs does nothing
  finishSave(*model);

  EXPECT_EQ(statuses(*model), (std::vector<Status>{Status::saved, Status::saved, Status::saved, Status::saved,
                                                   Status::new_, Status::saved}));
  EXPECT_EQ(model->progressText(), "Saved metadata into 4 photos.");
  EXPECT_FALSE(model->lastError());
  // The loop stops before index 3, because the HEIC record has no description and other keywords.
  // It is checked on its own below.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(records[i].path);
    const Written written = readBack(records[i].path);
    EXPECT_EQ(written.title, records[i].title);
    EXPECT_EQ(written.description, records[i].description);
    EXPECT_EQ(written.keywords, records[i].keywords);
  }
  EXPECT_EQ(readBack(records[3].path).keywords, (std::vector<std::string>{"heic", "boat"}));
  EXPECT_TRUE(readBack(records[4].path).keywords.empty());  // new: never saved by this command
  EXPECT_TRUE(hiddenFiles(dir / "photos").empty());

  // A fresh LearningStore on the same folder shows what reached the disk, while model->memory()
  // further down shows the copy held in memory. Each of the four saved photos counts once.
  // "harbour" is at 3 because the HEIC photo does not have it.
  const KeywordMemory stored = LearningStore(folders.support()).loadMemory();
  EXPECT_EQ(stored.photos, 4);
  EXPECT_EQ(stored.count("harbour"), 3);
  EXPECT_EQ(model->memory().photos, 4);

  model->saveSelectedOrAll();
  EXPECT_EQ(model->progressText(), "Nothing new to save.");
  EXPECT_TRUE(prompter.alerts.empty());
}

// What the file holds decides the status: keywords added to a new photo are worth saving, and words
// changed while their file was being written keep the record edited.
TEST_F(WritePhotosTest, SavedIsWhatTheFileHolds) {
  auto fresh = storedRecord(picture("n.jpg"), Status::new_);
  auto changing = describedRecord("c.jpg");
  // The batch is stored before the model is made, so the model starts with these two photos.
  BatchFile({fresh, changing}).save(folders.batch());
  // Jobs run only when runNext() is called, which lets the test stop between the writing of a file
  // and the arrival of its outcome. The pool is declared before the model so that it outlives it.
  ManualPool pool;
  auto model = make(&pool);
  while (pool.runNext()) loop.runPosted();  // the start's sweep of stale files
  model->setSaveModeRaw("inPlace");
  // Without words a new photo is passed over by this command. With these two keywords it is saved
  // as well, which is why the final message counts 2 photos.
  model->addKeywords({"lisbon", "tram"}, {fresh.id});

  model->saveSelectedOrAll();
  ASSERT_TRUE(pool.runNext());
  loop.runPosted();
  EXPECT_EQ(readBack(fresh.path).keywords, (std::vector<std::string>{"lisbon", "tram"}));
  EXPECT_EQ(statuses(*model)[0], Status::saved);
  // The second file is written; its outcome waits in the loop while the user types.
  ASSERT_TRUE(pool.runNext());
  // The change is made on a copy and set through the binding, the way an editor would do it. The
  // file was written with the earlier title, so when the outcome arrives the record no longer
  // matches the file and must not become saved.
  auto record = model->photos()[1];
  record.title = "Typed meanwhile";
  model->binding(record.id)->set(record);
  finishSave(*model);
  EXPECT_EQ(readBack(changing.path).title, changing.title);
  EXPECT_EQ(statuses(*model)[1], Status::edited);
  EXPECT_EQ(model->progressText(), "Saved metadata into 2 photos.");
}

// A field the user emptied is taken out of the file on save, a field never touched stays, and the mark
// goes once the file no longer holds it.
TEST_F(WritePhotosTest, AFieldTheUserEmptiedLeavesTheFile) {
  const auto photo = picture("own.jpg");
  // Source and target are the same path, so the photo brings its own words when it is added and
  // begins as fromFile.
  PhotoFile::write("Old title", "Old description", {"old", "words", "harbour", "boat", "sea"}, photo, photo);
  auto model = make();
  model->setSaveModeRaw("inPlace");
  const auto id = addNow(*model, {photo}).at(0);
  ASSERT_EQ(model->photos()[0].status, Status::fromFile);

  auto record = model->photos()[0];
  record.title = "";
  record.keywords.clear();
  model->binding(id)->set(record);
  // Marks are kept per field. The description was not touched, so its mark stays false and the
  // save leaves "Old description" in the file, although title and keywords are removed.
  EXPECT_EQ(model->photos()[0].emptied,
            (PhotoRecord::Emptied{.title = true, .description = false, .keywords = true}));
  model->saveSelectedOrAll();
  finishSave(*model);
  const Written written = readBack(photo);
  EXPECT_EQ(written.title, "");
  EXPECT_TRUE(written.keywords.empty());
  EXPECT_EQ(written.description, "Old description");
  // PhotoFile's own reader has to agree that the title is gone, since readBack looks at XMP alone.
  EXPECT_EQ(PhotoFile::read(photo).title, "");
  EXPECT_EQ(model->photos()[0].status, Status::saved);
  EXPECT_EQ(model->photos()[0].emptied, PhotoRecord::Emptied{});

  // Typing again unmarks: an empty field that held nothing since is left alone.
  record = model->photos()[0];
  record.title = "T";
  model->binding(id)->set(record);
  EXPECT_EQ(model->photos()[0].emptied, PhotoRecord::Emptied{});
}

TEST_F(WritePhotosTest, EachAnswerToTheSaveQuestion) {
  // One row per answer. `button` is an index into the alert's buttons, and none means that the
  // question was closed without one. `box` is "Do not ask again", and `folderChosen` tells whether
  // the folder panel returns a folder or is cancelled.
  struct Case {
    std::string storedMode;
    std::optional<std::size_t> button;
    bool box;
    bool folderChosen;
    std::optional<std::string> modeAfter;  // none: still the stored one
    std::optional<Status> status;          // none: nothing written
    bool copyWritten;
  };
  // The third row stores "copies" although the folder panel is then cancelled: the mode is
  // remembered with the answer, not with a finished save. The fifth row has the box ticked too,
  // but Cancel stores nothing. In the fourth row a copy is written and the photo stays described,
  // as its original is unchanged.
  const std::vector<Case> cases{
      {"ask", 0, true, false, "inPlace", Status::saved, false},
      {"ask", 0, false, false, std::nullopt, Status::saved, false},
      {"ask", 1, true, false, "copies", std::nullopt, false},
      {"ask", 1, false, true, std::nullopt, Status::described, true},
      {"ask", 2, true, true, std::nullopt, std::nullopt, false},
      {"ask", std::nullopt, true, true, std::nullopt, std::nullopt, false},
      {"sometimes", 2, false, false, std::nullopt, std::nullopt, false},  // an unknown mode asks
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    // Each case gets its own folder, so a copy of p.jpg from an earlier row cannot satisfy or
    // break the check of a later one.
    TempDir home;
    const auto photo = home / "p.jpg";
    testing::makePicture(photo, 8, 6);
    auto record = storedRecord(photo, Status::described);
    record.title = "Boats";
    // The second photo is described as well but not selected. The message must therefore say 1
    // photo, and its status must not move.
    auto model = modelWith({record, storedRecord(picture("other.jpg"), Status::described)});
    model->setSaveModeRaw(c.storedMode);
    model->setSelection({record.id});
    prompter.alerts.clear();
    prompter.shown.clear();
    prompter.reply = {c.button, c.box};
    const auto copies = home / "copies";
    stdfs::create_directories(copies);
    prompter.answer = c.folderChosen ? std::vector<stdfs::path>{copies} : std::vector<stdfs::path>{};

    model->saveSelectedOrAll();
    finishSave(*model);

    ASSERT_EQ(prompter.alerts.size(), 1u);
    const Alert& alert = prompter.alerts[0];
    EXPECT_EQ(alert.message, "Save metadata into 1 photo?");
    EXPECT_EQ(alert.buttons,
              (std::vector<std::string>{"Save into the Originals", "Save Copies to a Folder...", "Cancel"}));
    EXPECT_EQ(alert.suppression, "Do not ask again");
    EXPECT_EQ(alert.cancel, 2u);  // Escape and closing the question cancel
    EXPECT_EQ(model->saveModeRaw(), c.modeAfter.value_or(c.storedMode));
    // The folder panel appears for the copies answer alone, whether or not a folder is then
    // chosen.
    EXPECT_EQ(prompter.shown.size(), c.button == 1u ? 1u : 0u);
    EXPECT_EQ(model->photos()[0].status, c.status.value_or(Status::described));
    // The original holds the title only after saving in place. After a copy or a cancelled answer
    // it must still be without one.
    EXPECT_EQ(readBack(photo).title, c.status == Status::saved ? "Boats" : "");
    EXPECT_EQ(stdfs::exists(copies / "p.jpg"), c.copyWritten);
    EXPECT_EQ(model->photos()[1].status, Status::described);  // not selected
  }
}

TEST_F(WritePhotosTest, CopiesTakeAFreeNameAndNeverLandBesideTheirPhoto) {
  auto record = describedRecord("a.jpg");
  auto model = modelWith({record});
  model->setSaveModeRaw("copies");
  const auto copies = dir / "copies";
  stdfs::create_directories(copies);
  // This picture occupies the name, so the copy has to become a-2.jpg. The empty title read from
  // a.jpg below shows that it was not overwritten.
  testing::makePicture(copies / "a.jpg", 4, 4);
  prompter.answer = {copies};

  model->saveSelectedOrAll();
  finishSave(*model);
  ASSERT_EQ(prompter.shown.size(), 1u);
  const OpenPanel& panel = prompter.shown[0];
  EXPECT_TRUE(panel.folders && !panel.files && !panel.multiple && panel.createFolders);
  EXPECT_EQ(panel.prompt, "Save Copies Here");
  EXPECT_EQ(panel.message, "Choose a folder for the copies.");  // the panel's title
  EXPECT_EQ(readBack(copies / "a-2.jpg").title, "Title of a.jpg");
  EXPECT_EQ(readBack(copies / "a.jpg").title, "");
  EXPECT_EQ(readBack(record.path).title, "");
  // A copy leaves the photo described and teaches the keyword memory nothing, because the original
  // still lacks the words.
  EXPECT_EQ(model->photos()[0].status, Status::described);
  EXPECT_EQ(model->progressText(), "Saved metadata into 1 photo in copies.");
  EXPECT_EQ(model->memory().photos, 0);

  // The photo's own folder, also through a symbolic link: nothing written, each photo named.
  auto second = describedRecord("b.jpg");
  model = modelWith({record, second});
  // The link has a different path but leads to the same folder, so comparing the paths as text
  // would let copies land beside their originals.
  stdfs::create_directory_symlink(dir / "photos", dir / "link");
  for (const auto& folder : {dir / "photos", dir / "link"}) {
    // Passing the folder directly skips both the question and the panel. The message uses the name
    // of the folder as given, so the second round says "in link".
    model->save({record.id, second.id}, folder);
    finishSave(*model);
    EXPECT_EQ(model->progressText(), "Saved metadata into 0 photos in " + folder.filename().string() + ".");
    const std::string line =
        ": the copies folder is the photo's own folder, so nothing was written. Choose "
        "another folder.";
    EXPECT_EQ(model->lastError(), "a.jpg" + line + "\nb.jpg" + line);
  }
  EXPECT_EQ(readBack(record.path).title, "");
  // If the free-name rule had been applied in the photo's own folder, this file would now exist.
  EXPECT_FALSE(stdfs::exists(dir / "photos" / "a-2.jpg"));
}

TEST_F(WritePhotosTest, AFileThatCannotBeWrittenGetsItsLineAndTheOthersAreSaved) {
  auto a = describedRecord("a.jpg");
  auto gone = describedRecord("gone.jpg");
  auto folder = describedRecord("folder.jpg");
  auto c = describedRecord("c.jpg", Status::edited);
  auto model = modelWith({a, gone, folder, c});
  // The files are spoiled after the model was made, in two ways: one is missing, the other has a
  // directory in its place. Both sit between good photos, so c.jpg shows that the save goes on
  // after a failure.
  stdfs::remove(gone.path);
  stdfs::remove(folder.path);
  stdfs::create_directory(folder.path);

  // The random id belongs to no photo. It is passed over without an error line and without being
  // counted.
  model->save({a.id, gone.id, folder.id, c.id, Uuid::random()}, std::nullopt);
  finishSave(*model);
  EXPECT_EQ(statuses(*model),
            (std::vector<Status>{Status::saved, Status::described, Status::described, Status::saved}));
  EXPECT_EQ(model->progressText(), "Saved metadata into 2 photos.");
  ASSERT_TRUE(model->lastError());
  EXPECT_EQ(*model->lastError(),
            "gone.jpg: Tavimond could not read gone.jpg.\nfolder.jpg: Tavimond could not read folder.jpg.");
  EXPECT_TRUE(hiddenFiles(dir / "photos").empty());
  EXPECT_EQ(readBack(c.path).title, "Title of c.jpg");
}

TEST_F(WritePhotosTest, AnEditorialDescriptionStartsWithItsLineOnce) {
  auto record = describedRecord("e.jpg");
  record.editorial = true;
  record.place = Place{.name = "Paris", .region = "Ile-de-France", .country = "France", .countryCode = "FR"};
  record.day = 3;
  record.month = 5;
  record.year = 2024;
  const std::string line = record.editorialPrefix();
  ASSERT_FALSE(line.empty());
  // The text already starts with a line for another place and date, and has spaces around it. On
  // saving, that old line is replaced by the record's own, not kept behind it, and the spaces go.
  record.description = "  Old Town, Spain - May 1, 2020: Crowds at the market.  ";
  // Editorial but without place and date, so no line can be put in front. The text is still
  // trimmed, unlike that of the plain photo below, which is written exactly as typed.
  auto incomplete = describedRecord("i.jpg");
  incomplete.editorial = true;
  incomplete.description = "  Crowds.  ";
  auto plain = describedRecord("p.jpg");
  plain.description = "  Spaces kept.  ";
  auto model = modelWith({record, incomplete, plain});

  model->save({record.id, incomplete.id, plain.id}, std::nullopt);
  finishSave(*model);
  EXPECT_EQ(readBack(record.path).description, line + " Crowds at the market.");
  EXPECT_EQ(readBack(incomplete.path).description, "Crowds.");
  EXPECT_EQ(readBack(plain.path).description, "  Spaces kept.  ");
  EXPECT_EQ(model->photos()[0].description, record.description);  // the record keeps its text
}

TEST_F(WritePhotosTest, CategoryDefaultsExportRowsAndCsvFiles) {
  auto model = make();
  EXPECT_TRUE(model->defaultShutterstock().empty());
  model->setDefaultShutterstock({"Nature", "Travel"});
  EXPECT_EQ(model->defaultShutterstockRaw(), "Nature|Travel");
  EXPECT_EQ(model->defaultShutterstock(), (std::vector<std::string>{"Nature", "Travel"}));
  // Parts that are not numbers are dropped when the raw text is read: the empty part and "x" go,
  // which leaves 12 and 5 in their order.
  model->setDefaultDreamstimeRaw("12,,x,5");
  EXPECT_EQ(model->defaultDreamstime(), (std::vector<std::int64_t>{12, 5}));
  model->setDefaultDreamstime({7, 8});
  EXPECT_EQ(model->defaultDreamstimeRaw(), "7,8");

  // Neither status would be picked by a save, yet both photos get an export row.
  auto a = describedRecord("a.jpg", Status::new_);
  auto b = describedRecord("b.jpg", Status::failed);
  b.shutterstockCategories = {"Objects"};
  // This is a new model, so the defaults set on the previous one must come from the stored
  // settings. A photo's own categories replace the defaults instead of adding to them: b keeps
  // "Objects", but takes 7 and 8 for Dreamstime, where it has none.
  model = modelWith({a, b});
  const auto items = model->exportItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].shutterstockCategories, (std::vector<std::string>{"Nature", "Travel"}));
  EXPECT_EQ(items[1].shutterstockCategories, std::vector<std::string>{"Objects"});
  EXPECT_EQ(items[1].dreamstimeCategories, (std::vector<std::int64_t>{7, 8}));
  model->setSelection({b.id});
  ASSERT_EQ(model->exportItems().size(), 1u);
  EXPECT_EQ(model->exportItems()[0].filename, "b.jpg");

  const auto out = dir / "csv";
  stdfs::create_directories(out);
  const std::vector<AgencyCSV> agencies{AgencyCSV::adobe, AgencyCSV::dreamstime};
  const auto files = model->writeCSVs(agencies, out);
  ASSERT_EQ(files, (std::vector<stdfs::path>{out / AgencyCSV(AgencyCSV::adobe).fileName(),
                                             out / AgencyCSV(AgencyCSV::dreamstime).fileName()}));
  // The selection is still b alone, so the file holds the same single row as exportItems() gives
  // now.
  EXPECT_EQ(fs::readFile(files[1]), CSVExport::text(model->exportItems(), AgencyCSV::dreamstime));

  // The second file cannot be written: the first is kept, the error thrown; a folder that is not one
  // ends at the first file.
  stdfs::remove(files[1]);
  // A directory under the second file's name makes that write fail. The first file is removed
  // before the call, so finding it afterwards proves that this call wrote it.
  stdfs::create_directory(files[1]);
  stdfs::remove(files[0]);
  EXPECT_THROW(model->writeCSVs(agencies, out), std::system_error);
  EXPECT_TRUE(stdfs::is_regular_file(files[0]));
  testing::writeText(dir / "not-a-folder", "x");
  EXPECT_THROW(model->writeCSVs(agencies, dir / "not-a-folder"), std::system_error);
}

}  // namespace
}  // namespace tavimond::app
