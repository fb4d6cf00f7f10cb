/*
 * Workers sleep until the shared queue holds work or stopping_ is set, take the front item under
 * mutex_ and run it unlocked, so several can run at once. Items start in the order queued but may
 * finish in another. A worker leaves only once the queue is empty, which is why the destructor's
 * join waits for all queued work.
 */
#include "app/model/thread_work_pool.hpp"

#include "core/base/log.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace tavimond::app {

ThreadWorkPool::ThreadWorkPool(std::size_t threads, int niceness) {
  // With no thread at all, queued work would never run.
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this, niceness] { serve(niceness); });
}

ThreadWorkPool::~ThreadWorkPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void ThreadWorkPool::run(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void ThreadWorkPool::serve(int niceness) {
  // Under Linux a niceness belongs to the thread that sets it, not to the whole process.
  if (niceness > 0 && ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceness) != 0) {
    log::warning("threads", std::string("could not lower a worker's priority: ") + std::strerror(errno));
  }
  for (;;) {
    // Declared inside the loop, so that an item and whatever it captured are destroyed before the
    // worker waits again.
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to do
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Nothing catches here: an exception leaving the work would end the program, so each item must
    // handle its own.
    work();
  }
}

}  // namespace tavimond::app
