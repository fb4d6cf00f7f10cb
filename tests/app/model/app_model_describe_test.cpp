// The describe run over the real engine with scripted answers. Captions wait in a manual engine until
// the test runs them, so that edits, stops and cancellations fall exactly where a test wants them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/model/app_model.hpp"
#include "app_model_fixture.hpp"
#include "core/learning/learning_store.hpp"
#include "core/photo/photo_file.hpp"
#include "core/suggest/suggestion_polish.hpp"
#include "engine/captioner/vlm_vision_runtime.hpp"
#include "support/tiny_model.hpp"

namespace tavimond::app {
namespace {

using namespace test;

class DescribeTest : public AppModelTest {
 protected:
  DescribeTest() { defaultEngine = &engine; }

  // A model over records of these statuses, for photos named p0.jpg, p1.jpg, ...; the model installed and
  // every status line recorded.
  std::unique_ptr<AppModel> modelOf(const std::vector<Status>& statuses) {
    std::vector<PhotoRecord> records;
    for (std::size_t i = 0; i < statuses.size(); ++i)
      records.push_back(storedRecord(picture("p" + std::to_string(i) + ".jpg"), statuses[i]));
    auto model = modelWith(std::move(records));
    install(*model);
    loop.runPosted();
    model->observe([this, m = model.get()](const AppModel::Change& change) {
      if (change.field == AppModel::Field::progressText) texts.push_back(m->progressText());
    });
    return model;
  }

  // Runs the waiting captions one by one, each followed by what it posted, until the run has ended.
  void finish(AppModel& model) {
    loop.runPosted();
    while (engine.runNext()) loop.runPosted();
    EXPECT_FALSE(model.running());
  }

  // Starts the caption of the photo in progress and returns once its outcome waits in the loop.
  void captionNow() {
    loop.runPosted();
    ASSERT_TRUE(engine.runNext());
  }

  std::vector<Uuid> ids(const AppModel& model, std::initializer_list<std::size_t> positions) {
    std::vector<Uuid> result;
    for (auto p : positions) result.push_back(model.photos()[p].id);
    return result;
  }

  ManualPool engine;
  std::vector<std::string> texts;
};

TEST_F(DescribeTest, TheDefaultSetIsDescribedInOrderWithCountsAndTheDoneText) {
  auto model = make();  // an empty batch first: nothing to describe
  install(*model);
  model->describe(std::nullopt, false);
  EXPECT_EQ(model->progressText(), "Every photo is already described.");
  EXPECT_FALSE(model->running());

  model = modelOf({Status::new_, Status::fromFile, Status::failed, Status::new_});
  model->describe(std::nullopt, false);
  EXPECT_TRUE(model->running());
  finish(*model);
  EXPECT_EQ(texts, (std::vector<std::string>{"Describing 1 of 3: p0.jpg", "Describing 2 of 3: p2.jpg",
                                             "Describing 3 of 3: p3.jpg",
                                             "Described 3 photos. Check each one before you save."}));
  for (std::size_t i : {0u, 2u, 3u}) {
    EXPECT_EQ(model->photos()[i].status, Status::described);
    EXPECT_EQ(model->photos()[i].title, "Harbour");
    EXPECT_FALSE(model->photos()[i].error);
  }
  EXPECT_EQ(model->photos()[1].status, Status::fromFile);
}

// A photo whose name is not UTF-8 (a Latin-1 name from an old archive) is a photo like any other: added,
// described, saved into its file, handed to the upload sheet, and found again after a restart. Before,
// adding it said "1 file could not be read as a photo.".
TEST_F(DescribeTest, APhotoNamedInAnotherEncodingIsDescribedSavedAndUploaded) {
  const std::filesystem::path photo = picture("harbour.jpg").parent_path() / std::string("caf\xe9.jpg");
  std::filesystem::rename(dir / "photos/harbour.jpg", photo);
  auto model = make();
  install(*model);
  loop.runPosted();
  const auto ids = addNow(*model, {photo});
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_FALSE(model->lastError());
  EXPECT_EQ(model->photos()[0].path, photo.string());

  model->describe(std::nullopt, false);
  finish(*model);
  EXPECT_EQ(model->photos()[0].status, Status::described);
  prompter.reply.button = 0;  // Save and Upload; Save into the Originals
  model->requestUpload();
  loop.runPosted();
  EXPECT_FALSE(model->lastError());
  EXPECT_EQ(PhotoFile::read(photo).title, "Harbour");
  EXPECT_EQ(model->photos()[0].status, Status::saved);
  EXPECT_TRUE(model->showUpload());
  EXPECT_EQ(model->takeUploadFiles(), std::vector<std::filesystem::path>{photo});

  model->persist();
  model.reset();
  model = make();
  ASSERT_EQ(model->photos().size(), 1u);
  EXPECT_EQ(model->photos()[0].path, photo.string());
  EXPECT_EQ(model->photos()[0].status, Status::saved);
}

TEST_F(DescribeTest, GivenIdsSkipEditedAndSavedRecordsUnlessForced) {
  struct Case {
    std::vector<Status> statuses;
    bool force;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases{
      {{Status::edited, Status::saved}, false, {"Described 0 photos. Check each one before you save."}},
      {{Status::edited, Status::new_},
       false,
       {"Describing 1 of 2: p1.jpg", "Described 1 photo. Check each one before you save."}},
      {{Status::edited, Status::saved},
       true,
       {"Describing 1 of 2: p0.jpg", "Describing 2 of 2: p1.jpg",
        "Described 2 photos. Check each one before you save."}},
  };
  for (const auto& c : cases) {
    texts.clear();
    auto model = modelOf(c.statuses);
    for (std::size_t i = 0; i < 2; ++i) {  // the user's own caption, kept as it is
      auto record = model->photos()[i];
      record.title = "Mine";
      model->binding(record.id)->set(record);
      record = model->photos()[i];
      record.status = c.statuses[i];
      model->binding(record.id)->set(record);
    }
    model->describe(ids(*model, {0, 1}), c.force);
    finish(*model);
    EXPECT_EQ(texts, c.texts);
  }
}

TEST_F(DescribeTest, KeywordsGivenBeforeTheCaptionStayFirstAheadOfTheModels) {
  auto model = modelOf({Status::new_, Status::new_, Status::new_, Status::described});
  model->setRankKeywords(false);
  auto captioned = model->photos()[3];
  captioned.title = "Old caption";
  model->binding(captioned.id)->set(captioned);
  const auto photos = model->photos();
  // The shoot's place and subject added to the series; one word is the model's too, in another case.
  model->addKeywords({"lisbon", "Harbour"}, {photos[0].id, photos[1].id, photos[3].id});
  // The user wrote a title for the second one: theirs, not to be described again unless asked.
  auto titled = model->photos()[1];
  titled.title = "Mine";
  model->binding(titled.id)->set(titled);
  // Many keywords already: the model's fill up to the limit a caption may carry.
  std::vector<std::string> many;
  for (int i = 0; i < SuggestionPolish::maxKeywords - 1; ++i) many.push_back("word" + std::to_string(i));
  model->addKeywords(many, {photos[2].id});
  EXPECT_EQ(model->photos()[0].status, Status::edited);

  model->describe(std::nullopt, false);
  finish(*model);
  EXPECT_EQ(model->progressText(), "Described 2 photos. Check each one before you save.");
  EXPECT_EQ(model->photos()[0].keywords, (std::vector<std::string>{"lisbon", "harbour", "sea", "boat"}));
  EXPECT_EQ(model->photos()[0].status, Status::described);
  EXPECT_EQ(model->photos()[0].title, "Harbour");
  EXPECT_EQ(model->photos()[1].title, "Mine");
  auto expected = many;
  expected.push_back("sea");
  EXPECT_EQ(model->photos()[2].keywords, expected);

  // A photo described before the batch kept which keywords were the model's (an older batch file):
  // its keywords are all taken for the model's, and a new caption replaces them.
  model->describe(ids(*model, {3}), true);
  finish(*model);
  EXPECT_EQ(model->photos()[3].keywords, (std::vector<std::string>{"sea", "boat", "harbour"}));
}

TEST_F(DescribeTest, DescribingAgainKeepsWhatTheUserAddedSinceTheLastCaption) {
  auto model = modelOf({Status::new_, Status::new_});
  model->setRankKeywords(false);
  const std::vector<Uuid> both = ids(*model, {0, 1});
  model->addKeywords({"lisbon"}, {both[0]});  // before the first caption
  model->describe(std::nullopt, false);
  finish(*model);
  ASSERT_EQ(model->photos()[0].keywords, (std::vector<std::string>{"lisbon", "sea", "boat", "harbour"}));
  EXPECT_EQ(model->photos()[0].modelKeywords, (std::vector<std::string>{"sea", "boat", "harbour"}));

  // After the caption: "Add to All", a word typed in front of the second photo's keywords, and one of the
  // model's words taken out of the first.
  model->addKeywords({"tram"}, {both.begin(), both.end()});
  auto typed = model->photos()[1];
  typed.keywords.insert(typed.keywords.begin(), "Alfama");
  model->binding(typed.id)->set(typed);
  auto trimmed = model->photos()[0];
  std::erase(trimmed.keywords, "boat");
  model->binding(trimmed.id)->set(trimmed);

  for (int i = 0; i < 2; ++i) runtime->push({{"Title: River\nKeywords: river, sea, tram"}});
  model->describe(both, true);
  finish(*model);
  // The user's words first, then the new caption's; the first caption's own words are gone.
  EXPECT_EQ(model->photos()[0].keywords, (std::vector<std::string>{"lisbon", "tram", "river", "sea"}));
  EXPECT_EQ(model->photos()[1].keywords, (std::vector<std::string>{"alfama", "tram", "river", "sea"}));
  EXPECT_EQ(model->photos()[1].modelKeywords, (std::vector<std::string>{"river", "sea"}));
  EXPECT_EQ(model->photos()[1].status, Status::described);

  // Described once more with nothing added: the new caption's words alone besides the user's.
  runtime->push({{"Title: Quay\nKeywords: quay, boat, rope"}});
  model->describe(ids(*model, {1}), true);
  finish(*model);
  EXPECT_EQ(model->photos()[1].keywords,
            (std::vector<std::string>{"alfama", "tram", "quay", "boat", "rope"}));
}

TEST_F(DescribeTest, EndTextsCountWhatFailed) {
  struct Case {
    std::size_t photos;
    std::size_t broken;     // the first photos made unreadable
    std::size_t stopAfter;  // stop during this photo (1-based); 0: no stop
    std::string text;
  };
  const std::vector<Case> cases{
      {4, 4, 0,
       "Described 0 of 4 photos; 4 failed. The first error: Tavimond could not open p0.jpg as an image."},
      {3, 1, 0,
       "Described 2 of 3 photos; 1 failed. The first error: Tavimond could not open p0.jpg as an image."},
      {1, 1, 0,
       "Described 0 of 1 photo; 1 failed. The first error: Tavimond could not open p0.jpg as an image."},
      {5, 5, 5,
       "Stopped after 5 photos; 0 described, 5 failed. The first error: Tavimond could not open p0.jpg "
       "as an image."},
      {5, 1, 2,
       "Stopped after 2 photos; 1 described, 1 failed. The first error: Tavimond could not open p0.jpg "
       "as an image."},
      {5, 0, 2, "Stopped after 2 photos."},
  };
  for (const auto& c : cases) {
    auto model = modelOf(std::vector<Status>(c.photos, Status::new_));
    for (std::size_t i = 0; i < c.broken; ++i) testing::writeText(model->photos()[i].path, "not a picture");
    model->describe(std::nullopt, false);
    for (std::size_t i = 1; i < c.stopAfter; ++i) {
      captionNow();
      loop.runPosted();
    }
    if (c.stopAfter) model->stop();
    finish(*model);
    EXPECT_EQ(model->progressText(), c.text);
  }
}

TEST_F(DescribeTest, ASecondDescribeAndAMissingModelStartNothing) {
  auto model = make();
  model->describe(std::nullopt, false);
  EXPECT_TRUE(model->showModelSetup());
  EXPECT_FALSE(model->running());
  EXPECT_TRUE(model->progressText().empty());

  model = modelOf({Status::new_, Status::new_});
  model->describe(ids(*model, {0}), false);
  model->describe(ids(*model, {1}), false);
  finish(*model);
  EXPECT_EQ(model->photos()[0].status, Status::described);
  EXPECT_EQ(model->photos()[1].status, Status::new_);
}

TEST_F(DescribeTest, StopEndsTheRunAfterThePhotoInProgressWhichIsStored) {
  for (const std::size_t stopAt : {1u, 4u}) {  // the second of five, and the last
    texts.clear();
    auto model = modelOf(std::vector<Status>(5, Status::new_));
    model->stop();  // no run: nothing
    EXPECT_TRUE(texts.empty());
    model->describe(std::nullopt, false);
    for (std::size_t i = 0; i < stopAt; ++i) {
      loop.runPosted();
      engine.runNext();
    }
    loop.runPosted();
    model->stop();
    EXPECT_EQ(model->progressText(), "Stopping after this photo...");
    finish(*model);
    EXPECT_EQ(model->photos()[stopAt].status, Status::described);
    EXPECT_EQ(model->progressText(), "Stopped after " + std::to_string(stopAt + 1) + " photos.");
    if (stopAt + 1 < 5) {
      EXPECT_EQ(model->photos()[stopAt + 1].status, Status::new_);
    }
  }
}

TEST_F(DescribeTest, QuittingCutsThePhotoInProgressShortUnlessItsResultHadArrived) {
  {
    auto model = modelOf({Status::new_, Status::new_});
    model->describe(std::nullopt, false);
    loop.runPosted();
    int ended = 0;
    model->endRunForQuit([&] { ++ended; });
    EXPECT_EQ(ended, 0);  // the caption in progress has not come back
    finish(*model);       // the engine sees the stop and answers with what little it had
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(model->progressText(), "Stopped after 0 photos.");
    EXPECT_EQ(model->photos()[0].status, Status::new_);
    EXPECT_FALSE(model->photos()[0].error);
    model->endRunForQuit([&] { ++ended; });  // the run has ended: at once
    EXPECT_EQ(ended, 2);
  }
  {
    auto model = modelOf({Status::new_, Status::new_});
    model->describe(std::nullopt, false);
    captionNow();  // the result is on its way back when the quit comes
    bool ended = false;
    model->endRunForQuit([&] { ended = true; });
    finish(*model);
    EXPECT_TRUE(ended);
    EXPECT_EQ(model->photos()[0].status, Status::described);
    EXPECT_EQ(model->photos()[1].status, Status::new_);
    EXPECT_EQ(model->progressText(), "Stopped after 1 photo.");
  }
  {
    auto model = modelOf({Status::new_});
    model->describe(std::nullopt, false);
    loop.runPosted();
    model->clearBatch();  // clearing cancels like quitting
    finish(*model);
    EXPECT_EQ(model->progressText(), "Stopped after 0 photos.");
  }
}

TEST_F(DescribeTest, WhatTheUserDoesDuringACaptionDecidesWhatIsStored) {
  auto model = modelOf({Status::new_, Status::new_, Status::new_, Status::new_});
  const auto photos = model->photos();
  model->describe(std::nullopt, false);

  // p0: the user edits the title: their words and status stay.
  loop.runPosted();
  {
    auto record = model->photos()[0];
    record.title = "Mine";
    model->binding(record.id)->set(record);
  }
  captionNow();
  loop.runPosted();
  EXPECT_EQ(model->photos()[0].title, "Mine");
  EXPECT_EQ(model->photos()[0].status, Status::edited);

  // p1: the user saves it (text unchanged): the result is stored and it becomes described.
  {
    auto record = model->photos()[1];
    record.status = Status::saved;
    model->binding(record.id)->set(record);
  }
  captionNow();
  loop.runPosted();
  EXPECT_EQ(model->photos()[1].status, Status::described);
  EXPECT_EQ(model->photos()[1].title, "Harbour");

  // p2: removed during its caption: dropped, the run goes on.
  model->remove({photos[2].id});
  captionNow();
  loop.runPosted();

  // p3: the file turned unreadable and the user typed meanwhile: the failure leaves their words and
  // status; unedited, it fails with the engine's sentence and counts.
  testing::writeText(photos[3].path, "not a picture");
  {
    auto record = model->photos()[2];
    record.keywords = {"my", "words"};
    model->binding(record.id)->set(record);
  }
  finish(*model);
  EXPECT_EQ(model->photos()[2].status, Status::edited);
  EXPECT_FALSE(model->photos()[2].error);
  EXPECT_EQ(
      model->progressText(),
      "Described 1 of 4 photos; 1 failed. The first error: Tavimond could not open p3.jpg as an image.");

  model->describe(ids(*model, {2}), true);
  finish(*model);
  EXPECT_EQ(model->photos()[2].status, Status::failed);
  EXPECT_EQ(model->photos()[2].error, "Tavimond could not open p3.jpg as an image.");
  EXPECT_EQ(model->photos()[2].keywords, (std::vector<std::string>{"my", "words"}));
  EXPECT_EQ(model->progressText(),
            "Described 0 of 1 photo; 1 failed. The first error: Tavimond could not open p3.jpg as an image.");
}

TEST_F(DescribeTest, GenericWordsGoBackWhenTheUserKeepsThemAndKeywordsAreRanked) {
  const std::string answer = "Title: Boats\nKeywords: sea, travel, boat, harbour, boats, nature, pier";
  struct Case {
    bool dropGeneric;
    std::vector<std::string> keywords;
    std::vector<std::string> removed;
  };
  const std::vector<Case> cases{
      {true, {"sea", "boat", "harbour", "pier"}, {"travel", "boats", "nature"}},
      {false, {"sea", "boat", "harbour", "pier", "travel", "nature"}, {"boats"}},
  };
  for (const auto& c : cases) {
    auto model = modelOf({Status::new_});
    model->setRankKeywords(false);
    model->setDropGeneric(c.dropGeneric);
    runtime->push({{answer}});
    model->describe(std::nullopt, false);
    finish(*model);
    const auto& record = model->photos()[0];
    EXPECT_EQ(record.keywords, c.keywords);
    std::vector<std::string> removed;
    for (const auto& r : record.removed) removed.push_back(r.keyword);
    std::sort(removed.begin(), removed.end());
    auto expected = c.removed;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
  }

  // Ranking on: the put-back generic words rank last, behind the user's habits.
  KeywordMemory memory;
  for (int i = 0; i < 3; ++i) memory.learn({"pier", "dock"});
  LearningStore(folders.support()).save(memory);
  auto model = modelOf({Status::new_});
  model->setDropGeneric(false);
  runtime->push({{answer}});
  model->describe(std::nullopt, false);
  finish(*model);
  EXPECT_EQ(model->photos()[0].keywords,
            (std::vector<std::string>{"sea", "boat", "harbour", "pier", "travel", "nature"}));
}

TEST_F(DescribeTest, RerankChangesOrderAndStatusOnlyWhenTheOrderChanges) {
  KeywordMemory memory;
  for (int i = 0; i < 3; ++i) memory.learn({"pier", "dock"});
  LearningStore(folders.support()).save(memory);
  auto model = modelOf({Status::described, Status::new_, Status::described});
  const std::vector<std::string> unranked{"sea", "boat", "harbour", "rope", "pier"};
  const std::vector<std::string> ranked{"sea", "boat", "harbour", "pier", "rope"};
  const std::vector<std::vector<std::string>> words{unranked, unranked, ranked};
  for (std::size_t i = 0; i < 3; ++i) {
    auto record = model->photos()[i];
    record.keywords = words[i];
    model->binding(record.id)->set(record);
    record = model->photos()[i];
    record.status = i == 1 ? Status::new_ : Status::described;
    model->binding(record.id)->set(record);
  }
  int changes = 0;
  model->observe([&](const AppModel::Change& change) { changes += change.field == AppModel::Field::photos; });
  model->rerank(model->photos()[2].id);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(model->photos()[2].status, Status::described);
  model->rerank(model->photos()[0].id);
  model->rerank(model->photos()[1].id);
  EXPECT_EQ(model->photos()[0].keywords, ranked);
  EXPECT_EQ(model->photos()[0].status, Status::edited);
  EXPECT_EQ(model->photos()[1].keywords, ranked);
  EXPECT_EQ(model->photos()[1].status, Status::new_);
  model->rerank(Uuid::random());
}

// The real runtime over the tiny random model: every photo ends described or failed with the engine's
// own sentence, never stuck; a photo too wide for the model says so with its own size.
TEST_F(AppModelTest, ARunOverTheTinyModelLeavesEveryPhotoDescribedOrFailed) {
  std::vector<PhotoRecord> records;
  for (int i = 0; i < 2; ++i)
    records.push_back(storedRecord(picture("t" + std::to_string(i) + ".png"), Status::new_));
  const auto wide = dir / "photos" / "wide.png";
  testing::makePicture(wide, 60000, 1);
  records.push_back(storedRecord(wide, Status::new_));
  BatchFile(std::move(records)).save(folders.batch());
  auto model = std::make_unique<AppModel>(AppModel::Dependencies{
      .folders = folders,
      .settings = SettingsStore(dir / "settings.json"),
      .loop = loop,
      .pool = inlinePool,
      .prompter = prompter,
      .sysLog = sysLog,
      .places = &places(),
      .runtime = vlmVisionRuntime(),
  });
  model->setModelID(VisionModel::small().id);
  testing::copyTinyModel(model->store().folder(VisionModel::small()));
  install(*model);
  Captioner::Sampling sampling;
  sampling.maxTokens = 16;
  model->captioner()->setSampling(sampling);

  model->describe(std::nullopt, false);
  ASSERT_TRUE(loop.runUntil([&] { return !model->running(); }));
  const std::string noAnswer = "The model did not return a title and keywords for this photo. Try it again.";
  const std::string tooWide =
      "Tavimond cannot describe wide.png: at 60000 x 1 pixels it is too wide for the model.";
  std::size_t failed = 0;
  std::string firstError;
  for (const auto& record : model->photos()) {
    if (record.status == Status::failed) {
      ++failed;
      if (firstError.empty()) firstError = record.error.value_or("");
      EXPECT_EQ(record.error, record.filename() == "wide.png" ? tooWide : noAnswer);
    } else {
      EXPECT_EQ(record.status, Status::described);
      EXPECT_NE(record.filename(), "wide.png");
    }
  }
  EXPECT_EQ(model->progressText(), "Described " + std::to_string(3 - failed) + " of 3 photos; " +
                                       std::to_string(failed) + " failed. The first error: " + firstError);
}

}  // namespace
}  // namespace tavimond::app
