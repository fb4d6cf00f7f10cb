/*
 * Checks the Qt event loop by letting each task append a letter to one string, which then shows
 * what ran and in which order.
 */
#include "app/desktop/shell/qt_event_loop.hpp"
#include "support/qt_wait.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <string>
#include <thread>

namespace tavimond::desktop {
namespace {

using namespace std::chrono_literals;

TEST(QtEventLoop, PostsFromAnyThreadAndRunsTimersOnce) {
  QtEventLoop loop;
  std::string order;
  std::thread([&] { loop.post([&] { order += "p"; }); }).join();
  // Started before the 10 ms timer yet expected after it: order follows the due time, not the
  // start.
  const auto late = loop.startTimer(30ms, [&] { order += "L"; });
  loop.startTimer(10ms, [&] { order += "e"; });
  const auto cancelled = loop.startTimer(20ms, [&] { order += "X"; });
  loop.cancel(cancelled);
  loop.cancel(cancelled);  // twice: ignored
  // X was due at 20 ms, before L at 30, so an uncancelled X would give "peX".
  ASSERT_TRUE(testing::turnEventsUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, "peL");
  loop.cancel(late);  // fired already: ignored
  // A timer's task may start another timer.
  loop.startTimer(1ms, [&] { loop.startTimer(1ms, [&] { order += "n"; }); });
  EXPECT_TRUE(testing::turnEventsUntil([&] { return order == "peLn"; }));
}

}  // namespace
}  // namespace tavimond::desktop
