/*
 * Posted tasks wait in a queue behind a mutex, so other threads may post; the timers and the
 * virtual clock have no lock and belong to the thread that drives the loop.
 */
#include "support/manual_loop.hpp"

#include <iterator>

namespace tavimond::testing {

void ManualLoop::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  arrived_.notify_all();
}

ManualLoop::TimerId ManualLoop::startTimer(std::chrono::milliseconds delay, Task task) {
  const TimerId id = nextTimer_++;
  timers_.emplace(std::make_pair(now_ + delay, id), std::move(task));
  return id;
}

void ManualLoop::cancel(TimerId timer) {
  std::erase_if(timers_, [timer](const auto& entry) { return entry.first.second == timer; });
}

std::size_t ManualLoop::runPosted() {
  std::size_t count = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return count;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    // Runs with the mutex released, so the task may itself post.
    task();
    ++count;
  }
}

void ManualLoop::advance(std::chrono::milliseconds by) {
  const auto end = now_ + by;
  runPosted();
  // The earliest timer is looked up afresh each round: if one at 10 ms starts another of 10 ms,
  // advance(25) runs them at 10 and 20, then leaves the clock at 25.
  while (!timers_.empty() && timers_.begin()->first.first <= end) {
    auto first = timers_.begin();
    now_ = first->first.first;
    Task task = std::move(first->second);
    timers_.erase(first);
    task();
    runPosted();
  }
  now_ = end;
}

}  // namespace tavimond::testing
