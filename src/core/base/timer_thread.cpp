/*
 * Runs delayed tasks on one thread that sleeps until the earliest deadline. The owner and the
 * thread share one State, whose queue, id counter and stop flag are touched only under its mutex.
 * schedule adds an entry and wakes the thread, which takes due entries out before running them.
 */
#include "core/base/timer_thread.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace tavimond {

struct TimerThread::State {
  using Clock = std::chrono::steady_clock;
  struct Entry {
    TaskId id;
    Task task;
  };

  std::mutex mutex;
  std::condition_variable wake;
  // Sorted by deadline; entries with equal deadlines stay in the order they were scheduled.
  std::multimap<Clock::time_point, Entry> tasks;
  TaskId nextId = 1;
  bool stopping = false;
  std::thread thread;

  // The thread's loop; `self` keeps the state alive when the owner went away from inside a task.
  static void run(std::shared_ptr<State> self) {
    std::unique_lock lock(self->mutex);
    while (!self->stopping) {
      if (self->tasks.empty()) {
        // After a wake the loop starts over, because stopping or the queue may have changed while
        // the lock was released.
        self->wake.wait(lock);
        continue;
      }
      const auto first = self->tasks.begin();
      if (Clock::now() < first->first) {
        self->wake.wait_until(lock, first->first);
        continue;
      }
      Task task = std::move(first->second.task);
      // Out of the queue before it runs, so a cancel from here on finds nothing.
      self->tasks.erase(first);
      // Tasks run unlocked, so that they can call schedule and cancel themselves without a
      // deadlock.
      lock.unlock();
      task();
      task = nullptr;  // whatever it captured goes before the lock is taken again
      lock.lock();
    }
  }
};

TimerThread::TimerThread() : state_(std::make_shared<State>()) {
  state_->thread = std::thread(&State::run, state_);
}

TimerThread::~TimerThread() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->tasks.clear();
  }
  state_->wake.notify_all();
  if (state_->thread.get_id() == std::this_thread::get_id()) {
    state_->thread.detach();  // destroyed by its own task: the loop ends after it returns
  } else {
    state_->thread.join();
  }
}

Scheduler::TaskId TimerThread::schedule(std::chrono::nanoseconds delay, Task task) {
  TaskId id;
  {
    std::lock_guard lock(state_->mutex);
    id = state_->nextId++;
    const auto deadline = State::Clock::now() + std::chrono::duration_cast<State::Clock::duration>(delay);
    state_->tasks.emplace(deadline, State::Entry{id, std::move(task)});
  }
  // The new task may now be the earliest, so the thread must work out its wait again.
  state_->wake.notify_all();
  return id;
}

void TimerThread::cancel(TaskId id) {
  std::lock_guard lock(state_->mutex);
  for (auto it = state_->tasks.begin(); it != state_->tasks.end(); ++it) {
    if (it->second.id == id) {
      state_->tasks.erase(it);
      return;
    }
  }
}

}  // namespace tavimond
