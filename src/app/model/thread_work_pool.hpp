#pragma once

// The desktop program's WorkPool: a few threads taking work from one queue. The destructor lets the
// queued work finish, then joins the threads. Threads with a niceness above 0 run their work at that
// lower priority (background work the user does not wait for).

#include "app/model/work_pool.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavimond::app {

class ThreadWorkPool final : public WorkPool {
 public:
  // At least one thread; `niceness` 0 to 19 (setpriority(2) on each thread).
  explicit ThreadWorkPool(std::size_t threads, int niceness = 0);
  ~ThreadWorkPool() override;
  ThreadWorkPool(const ThreadWorkPool&) = delete;
  ThreadWorkPool& operator=(const ThreadWorkPool&) = delete;

  void run(std::function<void()> work) override;

 private:
  void serve(int niceness);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tavimond::app
