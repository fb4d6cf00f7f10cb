#pragma once

// A Scheduler on one background thread of its own: tasks run one at a time in deadline order.
// Destroying it drops the tasks that have not started and waits for a running one, unless it is
// destroyed by one of its own tasks, in which case the thread ends by itself after that task.

#include <memory>

#include "core/base/scheduler.hpp"

namespace tavimond {

class TimerThread final : public Scheduler {
 public:
  TimerThread();
  ~TimerThread() override;
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

  TaskId schedule(std::chrono::nanoseconds delay, Task task) override;
  void cancel(TaskId id) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tavimond
