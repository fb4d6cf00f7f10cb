#include "vlm/runtime/thread_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tavimond::vlm {
namespace {

thread_local const ThreadPool* currentPool = nullptr;

// Workers spin this many rounds for the next loop before sleeping: a decoded token issues hundreds of
// short loops back to back, and waking a sleeping thread costs more than most of them.
constexpr int kSpinRounds = 20000;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

class PoolScope {
 public:
  explicit PoolScope(const ThreadPool* pool) : previous_(currentPool) { currentPool = pool; }
  ~PoolScope() { currentPool = previous_; }
  PoolScope(const PoolScope&) = delete;
  PoolScope& operator=(const PoolScope&) = delete;

 private:
  const ThreadPool* previous_;
};

}  // namespace

int ThreadPool::availableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

ThreadPool::ThreadPool(int threadCount) {
  if (threadCount < 0) throw std::invalid_argument("ThreadPool: negative thread count");
  const int total = threadCount == 0 ? availableCpus() : threadCount;
  workers_.reserve(static_cast<std::size_t>(total - 1));
  for (int i = 1; i < total; ++i) workers_.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    generation_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void ThreadPool::runChunks() {
  for (;;) {
    const std::int64_t chunk = nextChunk_.fetch_add(1, std::memory_order_relaxed);
    const std::int64_t begin = chunk * grain_;
    if (begin >= count_) return;
    if (failed_.load(std::memory_order_relaxed)) continue;  // skip the rest after a failure
    try {
      (*body_)(begin, std::min(count_, begin + grain_));
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
    }
  }
}

void ThreadPool::parallelFor(std::int64_t count, std::int64_t grain,
                             const std::function<void(std::int64_t, std::int64_t)>& body) {
  if (grain < 1) throw std::invalid_argument("parallelFor: grain must be at least 1");
  if (count <= 0) return;
  if (workers_.empty() || count <= grain || currentPool == this) {
    for (std::int64_t begin = 0; begin < count; begin += grain) body(begin, std::min(count, begin + grain));
    return;
  }

  std::lock_guard submit(submitMutex_);
  PoolScope scope(this);
  {
    std::lock_guard lock(mutex_);
    body_ = &body;
    count_ = count;
    grain_ = grain;
    error_ = nullptr;
    failed_.store(false, std::memory_order_relaxed);
    nextChunk_.store(0, std::memory_order_relaxed);
    workersBusy_.store(static_cast<int>(workers_.size()), std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
  runChunks();

  // Every worker checks in for every loop, so none can touch this loop's state after we return.
  for (int spin = 0; spin < kSpinRounds && workersBusy_.load(std::memory_order_acquire) != 0; ++spin) cpuRelax();
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return workersBusy_.load(std::memory_order_acquire) == 0; });
  body_ = nullptr;
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void ThreadPool::workerLoop() {
  PoolScope scope(this);
  std::uint64_t seen = 0;
  for (;;) {
    for (int spin = 0; spin < kSpinRounds && generation_.load(std::memory_order_acquire) == seen; ++spin) cpuRelax();
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return generation_.load(std::memory_order_acquire) != seen; });
      seen = generation_.load(std::memory_order_acquire);
      if (stopping_) return;
    }
    runChunks();
    if (workersBusy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard lock(mutex_);
      done_.notify_one();
    }
  }
}

}  // namespace tavimond::vlm
