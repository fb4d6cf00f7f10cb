#pragma once

// An EventLoop for tests, on a virtual clock that only moves when the test says. Nothing runs by
// itself: the test runs what was posted, or moves the clock and runs the timers that fall due, in
// order. Work posted from other threads (a WorkPool's results) waits in the same queue.

#include "app/model/event_loop.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace tavimond::testing {

class ManualLoop final : public app::EventLoop {
 public:
  using Clock = std::chrono::steady_clock;

  void post(Task task) override;
  TimerId startTimer(std::chrono::milliseconds delay, Task task) override;
  void cancel(TimerId timer) override;

  // Time since the loop was made.
  std::chrono::milliseconds now() const { return now_; }
  // Runs posted tasks, those they post included, until none is left; returns how many ran.
  std::size_t runPosted();
  // Moves the clock forward by `by`, running each timer at its time and the posted tasks after each.
  void advance(std::chrono::milliseconds by);
  // Runs posted tasks until `done` holds, waiting (in real time, at most `limit`) for tasks posted from
  // other threads. False when the limit passed first.
  template <class Predicate>
  bool runUntil(Predicate done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      runPosted();
      if (done()) return true;
      if (Clock::now() >= deadline) return false;
      // In slices: `done` may turn true by work of another thread that posts nothing.
      std::unique_lock lock(mutex_);
      arrived_.wait_for(lock, std::chrono::milliseconds(5), [this] { return !posted_.empty(); });
    }
  }
  std::size_t pendingTimers() const { return timers_.size(); }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Task> posted_;
  // Timers by due time, then by start order.
  std::map<std::pair<std::chrono::milliseconds, TimerId>, Task> timers_;
  std::chrono::milliseconds now_{0};
  TimerId nextTimer_ = 1;
};

}  // namespace tavimond::testing
