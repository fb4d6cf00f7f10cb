#pragma once

// Delayed work: a port for whoever runs a task later (a timer thread in the program, the application's
// event loop in the desktop program, a manual clock in tests).

#include <chrono>
#include <cstdint>
#include <functional>

namespace tavimond {

class Scheduler {
 public:
  using Task = std::function<void()>;
  using TaskId = std::uint64_t;

  virtual ~Scheduler() = default;

  // Runs `task` once, no sooner than `delay` from now, on the scheduler's own thread or loop.
  // The id is never 0.
  virtual TaskId schedule(std::chrono::nanoseconds delay, Task task) = 0;
  // Drops a task that has not started. A task that runs or has run is left alone; an unknown id is
  // ignored.
  virtual void cancel(TaskId id) = 0;
};

}  // namespace tavimond
