#pragma once

// The GUI thread's event loop as the application model sees it: work posted from any thread, and
// one-shot timers. The desktop program adapts its toolkit's loop; tests drive a loop on a virtual
// clock.
//
// Everything posted or timed runs on the loop's thread, one task at a time, in the order posted (timers
// in the order they fall due). `post` may be called from any thread; timers are started and cancelled
// on the loop's thread only.

#include <chrono>
#include <cstdint>
#include <functional>

namespace tavimond::app {

class EventLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;  // never 0

  virtual ~EventLoop() = default;

  // Runs `task` on the loop's thread soon after the current task. Thread-safe.
  virtual void post(Task task) = 0;
  // Runs `task` once, `delay` from now. The id stays unique for the life of the loop.
  virtual TimerId startTimer(std::chrono::milliseconds delay, Task task) = 0;
  // A timer that has fired or was cancelled before is ignored.
  virtual void cancel(TimerId timer) = 0;
};

}  // namespace tavimond::app
