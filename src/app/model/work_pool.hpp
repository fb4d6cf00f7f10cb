#pragma once

// Work that must not hold the GUI thread (reading photo files, listing folders, sweeping stale
// files). `run` may be called from any thread; the work runs on some other thread, several items at
// once, in no particular order. Results go back to the GUI thread through the EventLoop.

#include <functional>

namespace tavimond::app {

class WorkPool {
 public:
  virtual ~WorkPool() = default;
  // The work must not throw.
  virtual void run(std::function<void()> work) = 0;
};

}  // namespace tavimond::app
