#include "app/shell/quit_coordinator.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "app/model/app_model_fixture.hpp"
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

}  // namespace
}  // namespace tavimond::app::test
