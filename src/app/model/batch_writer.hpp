#pragma once

// One thread that writes the batch file away from the GUI thread. Jobs run one at a time in the order
// submitted; a job that has not started when a newer one arrives is dropped, because the newer
// snapshot holds everything the older one held: the last one wins. The destructor finishes the job
// in hand and the pending one.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tavimond::app {

class BatchWriter {
 public:
  using Job = std::function<void()>;  // must not throw

  BatchWriter();
  ~BatchWriter();
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;

  // Replaces the pending job, if any.
  void submit(Job job);
  // True while a job runs or waits.
  bool busy();
  // Returns once no job runs or waits.
  void waitIdle();

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable changed_;
  Job pending_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavimond::app
