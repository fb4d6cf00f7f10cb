#include "vlm/runtime/thread_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tavimond::vlm {

// One parallel loop, on the stack of the thread that issued it.
struct ThreadPool::Loop {
  const std::function<void(std::int64_t, std::int64_t)>* body = nullptr;
  std::int64_t count = 0;
  std::int64_t grain = 1;
  std::int64_t chunks = 0;
  alignas(64) std::atomic<std::int64_t> nextChunk{0};
  alignas(64) std::atomic<std::int64_t> chunksDone{0};
  std::atomic<bool> callerWaiting{false};  // the caller sleeps on done_ until the last chunk completes
  std::atomic<bool> failed{false};
  std::mutex errorMutex;
  std::exception_ptr error;
};

namespace {

thread_local const ThreadPool* currentPool = nullptr;

// Workers spin this many rounds for the next loop before sleeping (and the caller as long for the last
// chunk): a decoded token issues hundreds of short loops back to back, and waking a sleeping thread costs
// more than most of them.
constexpr int kSpinRounds = 4000;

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
  stopping_.store(true);
  generation_.fetch_add(1);
  { std::lock_guard lock(mutex_); }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void ThreadPool::runChunks(Loop& loop) {
  for (;;) {
    const std::int64_t chunk = loop.nextChunk.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= loop.chunks) return;
    if (!loop.failed.load(std::memory_order_relaxed)) {
      const std::int64_t begin = chunk * loop.grain;
      try {
        (*loop.body)(begin, std::min(loop.count, begin + loop.grain));
      } catch (...) {
        std::lock_guard lock(loop.errorMutex);
        if (!loop.error) loop.error = std::current_exception();
        loop.failed.store(true, std::memory_order_relaxed);
      }
    }
    // Whoever completes the last chunk wakes the caller if it went to sleep. (It checks the flag after
    // counting the chunk, the caller checks the count after raising the flag: one of them sees the other.)
    if (loop.chunksDone.fetch_add(1) + 1 == loop.chunks && loop.callerWaiting.load()) {
      std::lock_guard lock(mutex_);
      done_.notify_all();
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
  Loop loop;
  loop.body = &body;
  loop.count = count;
  loop.grain = grain;
  loop.chunks = (count - 1) / grain + 1;
  current_.store(&loop);
  resting_.store(false, std::memory_order_relaxed);
  generation_.fetch_add(1);
  if (sleepers_.load() > 0) {
    // Taking the lock orders this with a worker between its last look at the generation and its sleep.
    std::lock_guard lock(mutex_);
    wake_.notify_all();
  }
  runChunks(loop);

  const auto finished = [&] { return loop.chunksDone.load() == loop.chunks; };
  for (int spin = 0; spin < kSpinRounds && !finished(); ++spin) cpuRelax();
  if (!finished()) {
    std::unique_lock lock(mutex_);
    loop.callerWaiting.store(true);
    done_.wait(lock, finished);
  }
  // Workers that joined late find no chunk left; wait until none still holds the loop.
  current_.store(nullptr);
  while (active_.load() != 0) cpuRelax();
  if (loop.error) std::rethrow_exception(loop.error);
}

void ThreadPool::rest() { resting_.store(true, std::memory_order_relaxed); }

void ThreadPool::workerLoop() {
  PoolScope scope(this);
  std::uint64_t seen = 0;
  for (;;) {
    std::uint64_t now = generation_.load(std::memory_order_acquire);
    for (int spin = 0; spin < kSpinRounds && now == seen; ++spin) {
      if (resting_.load(std::memory_order_relaxed)) break;
      cpuRelax();
      now = generation_.load(std::memory_order_acquire);
    }
    if (now == seen) {
      std::unique_lock lock(mutex_);
      sleepers_.fetch_add(1);
      wake_.wait(lock, [&] { return generation_.load() != seen; });
      sleepers_.fetch_sub(1);
      now = generation_.load();
    }
    seen = now;
    if (stopping_.load()) return;
    active_.fetch_add(1);
    if (Loop* loop = current_.load(); loop != nullptr) runChunks(*loop);
    active_.fetch_sub(1);
  }
}

}  // namespace tavimond::vlm
