#include "app/shell/quit_coordinator.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "app/model/app_model_fixture.hpp"
#include "core/photo/photo_file.hpp"
#include "core/records/batch_file.hpp"
#include "support/manual_loop.hpp"

namespace tavimond::app {
namespace {

using namespace std::chrono_literals;

struct FakeRun {
  bool running = false;
  std::function<void()> ended;  // held until the run "finishes its photo"
};

TEST(QuitCoordinator, AnswersOnceAtTheRunsEndOrTheLimit) {
  testing::ManualLoop loop;
  FakeRun run;
  QuitCoordinator quit(
      loop, [&] { return run.running; }, [&](std::function<void()> ended) { run.ended = std::move(ended); });

  // No run: at once.
  int replies = 0;
  quit.requestQuit([&] { ++replies; });
  EXPECT_EQ(replies, 1);

  // A run that ends within a second: answered then, and the limit finds it answered.
  run.running = true;
  quit.requestQuit([&] { ++replies; });
  EXPECT_TRUE(quit.waiting());
  loop.advance(800ms);
  EXPECT_EQ(replies, 1);
  run.ended();
  EXPECT_EQ(replies, 2);
  loop.advance(20s);
  run.ended();  // a late end changes nothing
  EXPECT_EQ(replies, 2);

  // A run that never ends: after 10 s, once, with a second request joining the first.
  quit.requestQuit([&] { ++replies; });
  loop.advance(5s);
  quit.requestQuit([&] { ++replies; });
  loop.advance(4999ms);
  EXPECT_EQ(replies, 2);
  loop.advance(1ms);
  EXPECT_EQ(replies, 4);
  EXPECT_FALSE(quit.waiting());
}

// A save holds the answer past the limit; a run that never ends beside it does not, once the save has
// ended.
TEST(QuitCoordinator, ASaveIsWaitedForPastTheLimit) {
  testing::ManualLoop loop;
  FakeRun run;
  bool saving = true;
  QuitCoordinator quit(
      loop, [&] { return true; }, [&](std::function<void()> ended) { run.ended = std::move(ended); },
      [&] { return saving; });
  int replies = 0;
  quit.requestQuit([&] { ++replies; });
  loop.advance(10min);
  EXPECT_EQ(replies, 0);
  saving = false;
  loop.advance(1s);
  EXPECT_EQ(replies, 1);
  run.ended();
  EXPECT_EQ(replies, 1);
}

}  // namespace
}  // namespace tavimond::app

namespace tavimond::app::test {
namespace {

using namespace std::chrono_literals;

// The application model's own run, whose caption never comes back: a quit is answered at the limit,
// and the batch written at the quit holds the records as they are.
TEST_F(AppModelTest, AQuitDuringARunThatNeverEndsIsAnsweredAfterTenSeconds) {
  ManualPool engine;  // the caption is never run
  auto model = make(nullptr, &engine);
  install(*model);
  const auto ids = addNow(*model, {picture("IMG_1.jpg")});
  model->describe(std::nullopt, false);
  ASSERT_TRUE(loop.runUntil([&] { return !engine.jobs.empty(); }));  // the caption is under way
  ASSERT_TRUE(model->running());

  QuitCoordinator quitting(
      loop, [&] { return model->running(); },
      [&](std::function<void()> ended) { model->endRunForQuit(std::move(ended)); });
  int replies = 0;
  quitting.requestQuit([&] { ++replies; });
  loop.advance(9999ms);
  EXPECT_EQ(replies, 0);
  loop.advance(1ms);
  EXPECT_EQ(replies, 1);
  EXPECT_TRUE(model->running());  // cancelled but unfinished

  std::filesystem::remove(folders.batch());
  model->persist();
  const auto saved = BatchFile::load(folders.batch());
  ASSERT_TRUE(saved.has_value());
  ASSERT_EQ(saved->photos.size(), 1u);
  EXPECT_EQ(saved->photos.front().id, ids.front());
}

// A quit right after Save waits for every file of the save, past the limit that cuts a describe run
// short: the user asked for the files to be written.
TEST_F(AppModelTest, AQuitDuringASaveIsAnsweredOnceEveryFileIsWritten) {
  ManualPool pool;  // the writes wait here until the test runs them
  std::vector<PhotoRecord> records;
  for (int i = 0; i < 20; ++i) {
    auto record = storedRecord(picture("IMG_" + std::to_string(i) + ".jpg"), Status::described);
    record.title = "Harbour " + std::to_string(i);
    record.keywords = {"harbour", "boat"};
    records.push_back(std::move(record));
  }
  BatchFile(records).save(folders.batch());
  auto model = make(&pool);
  while (pool.runNext()) loop.runPosted();  // the start's sweep of stale files
  model->setSaveModeRaw("inPlace");
  QuitCoordinator quitting(
      loop, [&] { return model->busy(); },
      [&](std::function<void()> ended) { model->endWorkForQuit(std::move(ended)); },
      [&] { return model->savingPhotos(); });

  model->saveSelectedOrAll();
  EXPECT_EQ(model->progressText(), "Saving 1 of 20…");
  int replies = 0;
  quitting.requestQuit([&] { ++replies; });
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(replies, 0) << i;
    ASSERT_TRUE(pool.runNext()) << i;  // one file at a time
    EXPECT_TRUE(pool.jobs.empty());
    loop.runPosted();
  }
  EXPECT_EQ(replies, 1);
  EXPECT_FALSE(model->savingPhotos());
  EXPECT_EQ(model->progressText(), "Saved metadata into 20 photos.");
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(model->photos()[i].status, Status::saved);
    EXPECT_EQ(PhotoFile::read(records[i].path).title, records[i].title);
  }

  // A save that takes longer than the limit: still waited for, and answered once, at its end.
  auto record = model->photos()[0];
  record.title = "Changed";
  model->binding(record.id)->set(record);
  model->saveSelectedOrAll();
  quitting.requestQuit([&] { ++replies; });
  loop.advance(10min);
  EXPECT_EQ(replies, 1);
  EXPECT_TRUE(model->savingPhotos());
  ASSERT_TRUE(pool.runNext());
  loop.runPosted();
  loop.advance(1s);
  EXPECT_EQ(replies, 2);
  EXPECT_EQ(PhotoFile::read(record.path).title, "Changed");
  loop.advance(1min);
  EXPECT_EQ(replies, 2);
}

}  // namespace
}  // namespace tavimond::app::test
