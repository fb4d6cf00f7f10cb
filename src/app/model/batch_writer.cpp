/*
 * A single worker sleeps until submit fills the one pending_ slot, then takes the job out and runs
 * it unlocked, so submit does not wait for a running job. mutex_ guards pending_ and both flags.
 * The worker and waitIdle wait on the same condition variable, hence notify_all.
 */
#include "app/model/batch_writer.hpp"

namespace tavimond::app {

// thread_ is declared last, so the mutex, the condition and the flags exist before serve uses
// them.
BatchWriter::BatchWriter() : thread_([this] { serve(); }) {}

BatchWriter::~BatchWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BatchWriter::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(job);
  }
  changed_.notify_all();
}

bool BatchWriter::busy() {
  std::lock_guard lock(mutex_);
  return running_ || pending_;
}

void BatchWriter::waitIdle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !running_ && !pending_; });
}

void BatchWriter::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || pending_; });
    if (!pending_) return;  // stopping with nothing left
    Job job = std::move(pending_);
    // A moved-from std::function may still test as set; clearing it stops the job from being seen
    // as pending again.
    pending_ = nullptr;
    running_ = true;
    lock.unlock();
    job();
    job = nullptr;  // whatever the job holds goes before the writer reports idle
    lock.lock();
    running_ = false;
    changed_.notify_all();
  }
}

}  // namespace tavimond::app
