/*
 * Checks how withRetry repeats a failing action: which errors lead to another run, how long it
 * pauses, what reaches the caller in the end, and how a stop request cuts it short. RecordingSleep
 * replaces the real pause and notes its length, so the schedule is tested without waiting. Only
 * the last test calls the real sleep, with a stop already requested.
 */
#include "core/upload/with_retry.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tavimond {
namespace {

using Kind = TransportError::Kind;
using std::chrono::nanoseconds;

// The function it hands out captures `this`, so the object must outlive the withRetry call. If
// stopDuringPause is set, the stop is requested in the middle of a pause; the source is borrowed,
// not owned.
struct RecordingSleep {
  std::vector<double> seconds;
  std::stop_source* stopDuringPause = nullptr;
  RetrySleep function() {
    return [this](nanoseconds duration, std::stop_token) {
      seconds.push_back(std::chrono::duration<double>(duration).count());
      if (stopDuringPause) stopDuringPause->request_stop();
    };
  }
};

TEST(WithRetry, TransientFailuresFollowTheSchedule) {
  RecordingSleep sleep;
  int runs = 0;
  try {
    withRetry(kQueueRetryDelays, {}, sleep.function(), [&] {
      ++runs;
      throw TransportError(Kind::timeout, std::to_string(runs));
    });
    FAIL() << "no error";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.detail(), "4");  // the fourth timeout, unchanged
  }
  EXPECT_EQ(runs, 4);
  // Three delays allow four runs: pauses of 2, 6 and 15 seconds lie between them, and none follows
  // the last failure.
  EXPECT_EQ(sleep.seconds, (std::vector<double>{2, 6, 15}));

  sleep.seconds.clear();
  runs = 0;
  const int value = withRetry(kQueueRetryDelays, {}, sleep.function(), [&] {
    if (++runs == 1) throw TransportError(Kind::verifyFailed, "");
    return 7;
  });
  EXPECT_EQ(value, 7);
  // One failure costs only the first delay, and the second run's value is returned.
  EXPECT_EQ(sleep.seconds, (std::vector<double>{2}));
}

TEST(WithRetry, OtherErrorsAndNoDelaysRunOnce) {
  RecordingSleep sleep;
  int runs = 0;
  EXPECT_THROW(withRetry(kQueueRetryDelays, {}, sleep.function(),
                         [&] {
                           ++runs;
                           throw TransportError(Kind::loginFailed, "");
                         }),
               TransportError);
  EXPECT_THROW(withRetry(kQueueRetryDelays, {}, sleep.function(),
                         [&] {
                           ++runs;
                           throw std::runtime_error("not a transfer error");
                         }),
               std::runtime_error);
  // With an empty schedule the first transfer error goes straight to the caller.
  EXPECT_THROW(withRetry({}, {}, sleep.function(),
                         [&] {
                           ++runs;
                           throw TransportError(Kind::interrupted, "");
                         }),
               TransportError);
  // Three calls with one run each, as the counter is not reset between them.
  EXPECT_EQ(runs, 3);
  EXPECT_TRUE(sleep.seconds.empty());
  // A negative delay becomes no pause at all.
  EXPECT_EQ(retryPause(-1), nanoseconds(0));
}

TEST(WithRetry, StopDuringAPauseEndsWithoutAnotherRun) {
  std::stop_source stop;
  RecordingSleep sleep;
  sleep.stopDuringPause = &stop;
  int runs = 0;
  // The stop arrives after the first failure, so the caller gets TaskCancelled instead of the
  // cannotConnect error.
  EXPECT_THROW(withRetry(kQueueRetryDelays, stop.get_token(), sleep.function(),
                         [&] {
                           ++runs;
                           throw TransportError(Kind::cannotConnect, "");
                         }),
               TaskCancelled);
  EXPECT_EQ(runs, 1);
}

TEST(WithRetry, RealSleepWakesOnStop) {
  std::stop_source stop;
  stop.request_stop();
  const auto start = std::chrono::steady_clock::now();
  sleepUnlessStopped(std::chrono::hours(1), stop.get_token());
  // The minute is far below the hour asked for, yet leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
}

}  // namespace
}  // namespace tavimond
