// The question before an upload of photos whose words are not saved into their files, and what each
// answer sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/model/app_model.hpp"
#include "app_model_fixture.hpp"
#include "core/photo/photo_file.hpp"

namespace tavimond::app {
namespace {

using namespace test;
namespace stdfs = std::filesystem;

class UploadRequestTest : public AppModelTest {
 protected:
  PhotoRecord record(const std::string& name, Status status) {
    auto made = storedRecord(picture(name), status);
    made.title = "Title of " + name;
    made.keywords = {"harbour", name};
    return made;
  }
  std::vector<std::string> fileKeywords(const stdfs::path& file) { return PhotoFile::read(file).keywords; }
};

TEST_F(UploadRequestTest, NothingUnsavedOpensTheSheetWithoutAQuestion) {
  auto model = modelWith({record("a.jpg", Status::saved), record("n.jpg", Status::new_)});
  model->requestUpload();
  EXPECT_TRUE(model->showUpload());
  EXPECT_TRUE(prompter.alerts.empty());
  EXPECT_FALSE(model->takeUploadFiles()) << "the sheet takes the batch's files";
}

TEST_F(UploadRequestTest, CancelAndUploadAsTheyAre) {
  const std::vector<PhotoRecord> records{record("a.jpg", Status::described), record("b.jpg", Status::edited),
                                         record("s.jpg", Status::saved)};
  auto model = modelWith(records);
  model->setSaveModeRaw("inPlace");
  prompter.reply.button = 2;  // Cancel
  model->requestUpload();
  ASSERT_EQ(prompter.alerts.size(), 1u);
  EXPECT_EQ(prompter.alerts[0].message,
            "2 photos have titles or keywords that are not saved into their files.");
  EXPECT_EQ(prompter.alerts[0].buttons,
            (std::vector<std::string>{"Save and Upload", "Upload As They Are", "Cancel"}));
  EXPECT_EQ(prompter.alerts[0].cancel, 2u);  // Escape and closing the question cancel
  EXPECT_FALSE(model->showUpload());

  prompter.reply.button = 1;  // Upload As They Are
  model->requestUpload();
  EXPECT_TRUE(model->showUpload());
  EXPECT_FALSE(model->savingPhotos());
  EXPECT_FALSE(model->takeUploadFiles());
  EXPECT_TRUE(fileKeywords(records[0].path).empty()) << "nothing was written";
}

// "Save and Upload" saves through the normal save and opens the sheet once it has ended, with what it
// wrote: the originals in place, or the copies in the chosen folder beside the unchanged originals.
TEST_F(UploadRequestTest, SaveAndUploadSendsWhatWasSaved) {
  for (const bool copies : {false, true}) {
    SCOPED_TRACE(copies ? "copies" : "in place");
    stdfs::remove_all(dir / "photos");
    prompter.alerts.clear();
    const std::vector<PhotoRecord> records{record("a.jpg", Status::described), record("s.jpg", Status::saved),
                                           record("b.jpg", Status::edited)};
    auto model = modelWith(records);
    const auto folder = dir / "copies";
    stdfs::create_directories(folder);
    model->setSaveModeRaw(copies ? "copies" : "inPlace");
    prompter.answer = {folder};
    prompter.reply.button = 0;
    model->requestUpload();
    EXPECT_FALSE(model->showUpload()) << "not before the save has ended";
    loop.runPosted();
    ASSERT_FALSE(model->savingPhotos());
    ASSERT_TRUE(model->showUpload());
    ASSERT_EQ(prompter.alerts.size(), 1u) << "the save mode answered its own question";
    const auto files = model->takeUploadFiles();
    ASSERT_TRUE(files);
    const stdfs::path where = copies ? folder : dir / "photos";
    EXPECT_EQ(*files, (std::vector<stdfs::path>{where / "a.jpg", records[1].path, where / "b.jpg"}));
    EXPECT_EQ(fileKeywords(files->front()), (std::vector<std::string>{"harbour", "a.jpg"}));
    stdfs::remove_all(folder);
  }
}

// A save that the user cancels (its folder panel) uploads nothing, and a later save uploads nothing
// either.
TEST_F(UploadRequestTest, ACancelledSaveUploadsNothing) {
  auto model = modelWith({record("a.jpg", Status::described)});
  model->setSaveModeRaw("copies");
  prompter.answer = {};
  prompter.reply.button = 0;
  model->requestUpload();
  ASSERT_EQ(prompter.alerts.size(), 1u);
  EXPECT_EQ(prompter.alerts[0].message, "1 photo has a title or keywords that are not saved into its file.");
  loop.runPosted();
  EXPECT_FALSE(model->showUpload());
  model->setSaveModeRaw("inPlace");
  model->saveSelectedOrAll();
  loop.runPosted();
  EXPECT_FALSE(model->showUpload());
}

}  // namespace
}  // namespace tavimond::app
