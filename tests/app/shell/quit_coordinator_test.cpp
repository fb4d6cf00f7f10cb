#include "app/shell/quit_coordinator.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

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
