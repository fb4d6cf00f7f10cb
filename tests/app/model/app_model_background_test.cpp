// The check pass and the near-duplicate map, learning from folders and importing buyer searches. The
// background thread is a manual pool: each check or scan runs when the test says.
#include "app/model/app_model.hpp"

#include "app_model_fixture.hpp"
#include "core/checks/feature_print.hpp"
#include "core/learning/learning_store.hpp"
#include "core/photo/photo_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavimond::app {
namespace {

using namespace test;
namespace stdfs = std::filesystem;

// A report whose feature print lies `offset` away from the print of offset 0.
CheckReport reportAt(float offset) {
  PhotoChecks::detail::FeaturePrint print;
  print.values[0] = offset;
  CheckReport report;
  report.featurePrint = PhotoChecks::detail::archive(print);
  return report;
}

class BackgroundTest : public AppModelTest {
 protected:
  // Runs the waiting checks and scans, each followed by what it posted, until none is left.
  void runBackground() {
    loop.runPosted();
    while (background.runNext()) loop.runPosted();
  }

  // A photo with these keywords.
  stdfs::path keyworded(const stdfs::path& file, std::size_t count) {
    stdfs::create_directories(file.parent_path());
    testing::makePicture(file, 8, 6);
    std::vector<std::string> words;
    for (std::size_t i = 0; i < count; ++i) words.push_back("word" + std::to_string(i));
    testing::editMetadata(
        file, [&](Exiv2::Image& image) { testing::setXmpBag(image.xmpData(), "Xmp.dc.subject", words); });
    return file;
  }
};

TEST_F(BackgroundTest, OnePassChecksEveryRecordInBatchOrderIncludingLateArrivals) {
  const auto notImage = picture("text.jpg");
  auto model =
      modelWith({storedRecord(picture("a.jpg"), Status::new_), storedRecord(picture("b.jpg"), Status::new_),
                 storedRecord(picture("c.jpg"), Status::new_)});
  std::vector<Uuid> checkedOrder;
  int similarChanges = 0;
  model->observe([&](const AppModel::Change& change) {
    if (change.field == AppModel::Field::photos && change.record) checkedOrder.push_back(*change.record);
    similarChanges += change.field == AppModel::Field::similar;
  });
  const auto ids = [&] {
    std::vector<Uuid> result;
    for (const auto& record : model->photos()) result.push_back(record.id);
    return result;
  }();

  loop.runPosted();  // the pass the model starts once made
  EXPECT_TRUE(model->checking());
  EXPECT_EQ(background.jobs.size(), 1u);  // one photo at a time
  ASSERT_TRUE(background.runNext());
  loop.runPosted();  // a's report; b's check starts

  // b in hand: a photo added now joins this pass; removing c drops its result once it arrives.
  addNow(*model, {notImage});
  testing::writeText(notImage, "not a picture any more");
  EXPECT_EQ(background.jobs.size(), 1u);  // no second pass
  ASSERT_TRUE(background.runNext());
  loop.runPosted();  // b's report; c's check starts
  model->remove({ids[2]});
  runBackground();

  EXPECT_FALSE(model->checking());
  ASSERT_EQ(model->photos().size(), 3u);
  EXPECT_EQ(checkedOrder, (std::vector<Uuid>{ids[0], ids[1], model->photos()[2].id}));
  for (const auto& record : model->photos()) ASSERT_TRUE(record.checks) << record.path;
  EXPECT_TRUE(model->photos()[0].checks->featurePrint);
  EXPECT_FALSE(model->photos()[0].checks->isUnchecked());
  EXPECT_TRUE(model->photos()[2].checks->isUnchecked());
  EXPECT_GE(similarChanges, 2);  // by the removal and at the end of the pass
  // a and b are the same picture; the photo that could not be checked joins no group.
  EXPECT_EQ(model->similar().size(), 2u);
  EXPECT_EQ(model->similar().at(ids[0]), std::vector<Uuid>{ids[1]});

  // The failed photo is not tried again in this run of the program...
  model->runChecks();
  EXPECT_TRUE(background.jobs.empty());
  // ...but once at the next launch, when the photo may be readable again.
  stdfs::remove(notImage);
  testing::makePicture(notImage, 8, 6);
  model->persist();
  model.reset();
  model = make();
  runBackground();
  ASSERT_TRUE(model->photos()[2].checks);
  EXPECT_FALSE(model->photos()[2].checks->isUnchecked());
}

TEST_F(BackgroundTest, NearDuplicatesBelowTheThresholdAndThroughSharedMembers) {
  struct Case {
    std::vector<float> offsets;
    std::vector<std::vector<std::size_t>> similar;  // per record, the positions of the others
  };
  const std::vector<Case> cases{
      {{0.0f, 0.59f}, {{1}, {0}}},
      {{0.0f, 0.6f}, {{}, {}}},
      {{0.0f, 0.5f, 1.0f}, {{1, 2}, {0, 2}, {0, 1}}},  // A near B, B near C, A far from C
  };
  for (const auto& c : cases) {
    std::vector<PhotoRecord> records;
    for (std::size_t i = 0; i < c.offsets.size(); ++i) {
      auto record = storedRecord(picture("p" + std::to_string(i) + ".jpg"), Status::new_);
      record.checks = reportAt(c.offsets[i]);
      records.push_back(record);
    }
    auto model = modelWith(records);
    loop.runPosted();
    for (std::size_t i = 0; i < records.size(); ++i) {
      const auto found = model->similar().find(records[i].id);
      std::vector<Uuid> expected;
      for (auto p : c.similar[i]) expected.push_back(records[p].id);
      if (expected.empty()) {
        EXPECT_EQ(found, model->similar().end());
      } else {
        ASSERT_NE(found, model->similar().end());
        EXPECT_EQ(found->second, expected);
      }
    }
  }
}

TEST_F(BackgroundTest, LearningReadsTheKeywordsOfPhotosDirectlyInTheFolders) {
  const auto folder = dir / "keyworded";
  keyworded(folder / "three.jpg", 3);
  keyworded(folder / "five.jpg", 5);
  keyworded(folder / "twelve.jpg", 12);
  keyworded(folder / "sub" / "deeper.jpg", 12);
  testing::writeText(folder / "broken.jpg", "not a picture");
  stdfs::create_directories(dir / "empty");
  auto model = make();
  prompter.answer = {folder};

  bool done = false;
  model->learnFromFolderPanel();
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].message,
            "Choose folders of photos you keyworded yourself. Tavimond reads only their keywords.");
  EXPECT_EQ(prompter.shown[0].prompt, "Learn");
  EXPECT_TRUE(prompter.shown[0].folders && !prompter.shown[0].files && prompter.shown[0].multiple);
  runBackground();
  EXPECT_EQ(model->progressText(), "Learned from 2 keyworded photos.");
  EXPECT_EQ(model->memory().photos, 2);
  EXPECT_EQ(model->memory().count("word11"), 1);
  EXPECT_EQ(LearningStore(folders.support()).loadMemory(), model->memory());
  EXPECT_EQ(PhotoFile::read(folder / "five.jpg").keywords.size(), 5u);  // only read

  model->learnFromFolders({dir / "empty", dir / "missing"}, [&] { done = true; });
  runBackground();
  EXPECT_TRUE(done);
  EXPECT_EQ(model->progressText(), "Learned from 0 keyworded photos.");
  EXPECT_EQ(model->memory().photos, 2);
}

TEST_F(BackgroundTest, ImportingBuyerSearchesReplacesTheListOrKeepsItWithAClearError) {
  auto model = make();
  const auto terms = dir / "terms.csv";
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += "term " + std::to_string(i) + "," + std::to_string(i + 1) + "\n";
  testing::writeText(terms, twelve);
  model->importDemand(terms);
  EXPECT_EQ(model->progressText(), "Imported 12 buyer searches from terms.csv.");
  EXPECT_EQ(model->demand().terms.size(), 12u);

  testing::writeText(terms, "harbour boats,40\n");
  model->importDemand(terms);
  EXPECT_EQ(model->progressText(), "Imported 1 buyer search from terms.csv.");
  ASSERT_EQ(model->demand().terms.size(), 1u);  // replaced, not merged
  EXPECT_EQ(LearningStore(folders.support()).loadDemand().terms.size(), 1u);

  // Latin-1: "café" with its é as one byte, which is not UTF-8.
  const auto latin = dir / "latin.txt";
  testing::writeText(latin, std::string("caf\xE9 terrace\n"));
  model->importDemand(latin);
  EXPECT_EQ(model->progressText(), "Imported 1 buyer search from latin.txt.");
  EXPECT_TRUE(model->demand().terms.contains("caf\xC3\xA9 terrace"));

  const auto kept = model->demand();
  struct Bad {
    stdfs::path file;
    std::string error;
  };
  testing::writeText(dir / "empty.csv", "");
  stdfs::create_directories(dir / "folder.csv");
  for (const auto& bad : std::vector<Bad>{{dir / "empty.csv", "No search terms were found in empty.csv."},
                                          {dir / "folder.csv", "folder.csv could not be read as text."},
                                          {dir / "missing.csv", "missing.csv could not be read as text."}}) {
    model->importDemand(bad.file);
    EXPECT_EQ(model->lastError(), bad.error);
    EXPECT_EQ(model->demand(), kept);
  }

  prompter.answer = {terms};
  model->importDemandPanel();
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].prompt, "Import");
  EXPECT_TRUE(prompter.shown[0].files && !prompter.shown[0].folders && !prompter.shown[0].multiple);
  EXPECT_EQ(model->progressText(), "Imported 1 buyer search from terms.csv.");
}

}  // namespace
}  // namespace tavimond::app
