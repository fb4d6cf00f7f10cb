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
  std::int64_t shareCount = 0;                         // 0: chunks go in order to whoever asks (parallelFor)
  alignas(64) std::atomic<std::int64_t> nextChunk{0};  // without shares: the next chunk to hand out
  alignas(64) std::atomic<std::int64_t> chunksDone{0};
  std::atomic<bool> callerWaiting{false};  // the caller sleeps on done_ until the last chunk completes
  std::atomic<bool> failed{false};
  std::vector<ThreadPool::Warmup> warmups;  // per thread, for after the loop
  std::mutex errorMutex;
  std::exception_ptr error;
};

// The chunks [first, last) of a share not yet taken, packed in one word so that its owner (from the front)
// and the threads helping it (from the back) take them with one compare-and-swap each.
struct alignas(64) ThreadPool::Share {
  std::atomic<std::uint64_t> range{0};

  static std::uint64_t pack(std::uint64_t first, std::uint64_t last) { return first << 32 | last; }
  static std::int64_t first(std::uint64_t range) { return static_cast<std::int64_t>(range >> 32); }
  static std::int64_t last(std::uint64_t range) { return static_cast<std::int64_t>(range & 0xffffffffu); }
};

namespace {

thread_local const ThreadPool* currentPool = nullptr;

// Workers spin this many rounds for the next loop before sleeping (and the caller as long for the last
// chunk): a decoded token issues hundreds of short loops back to back, and waking a sleeping thread costs
// more than most of them.
constexpr int kSpinRounds = 4000;

// A worker warming its run looks for a new loop after every this many bytes.
constexpr std::size_t kWarmStepBytes = 2048;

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
  shares_ = std::make_unique<Share[]>(static_cast<std::size_t>(total));
  workers_.reserve(static_cast<std::size_t>(total - 1));
  for (int i = 1; i < total; ++i) workers_.emplace_back([this, i] { workerLoop(i); });
}

ThreadPool::~ThreadPool() {
  stopping_.store(true);
  generation_.fetch_add(1);
  { std::lock_guard lock(mutex_); }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void ThreadPool::runChunk(Loop& loop, std::int64_t chunk) {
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

void ThreadPool::runChunks(Loop& loop, int index) {
  if (loop.shareCount > 0) return runShares(loop, index);
  for (;;) {
    const std::int64_t chunk = loop.nextChunk.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= loop.chunks) return;
    runChunk(loop, chunk);
  }
}

void ThreadPool::runShares(Loop& loop, int index) {
  if (const std::int64_t own = index; own < loop.shareCount) {
    Share& share = shares_[static_cast<std::size_t>(own)];
    std::uint64_t range = share.range.load(std::memory_order_relaxed);
    while (Share::first(range) < Share::last(range)) {
      const auto taken = Share::pack(static_cast<std::uint64_t>(Share::first(range)) + 1,
                                     static_cast<std::uint64_t>(Share::last(range)));
      if (!share.range.compare_exchange_weak(range, taken, std::memory_order_relaxed)) continue;
      runChunk(loop, Share::first(range));
      range = share.range.load(std::memory_order_relaxed);
    }
  }
  // Help the share with the most chunks left, from its end, until none is left anywhere.
  for (;;) {
    Share* fullest = nullptr;
    std::uint64_t fullestRange = 0;
    std::int64_t most = 0;
    for (std::int64_t i = 0; i < loop.shareCount; ++i) {
      const std::uint64_t range = shares_[static_cast<std::size_t>(i)].range.load(std::memory_order_relaxed);
      if (Share::last(range) - Share::first(range) > most) {
        most = Share::last(range) - Share::first(range);
        fullest = &shares_[static_cast<std::size_t>(i)];
        fullestRange = range;
      }
    }
    if (fullest == nullptr) return;
    const auto taken = Share::pack(static_cast<std::uint64_t>(Share::first(fullestRange)),
                                   static_cast<std::uint64_t>(Share::last(fullestRange)) - 1);
    if (fullest->range.compare_exchange_strong(fullestRange, taken, std::memory_order_relaxed))
      runChunk(loop, Share::last(fullestRange) - 1);
  }
}

void ThreadPool::parallelFor(std::int64_t count, std::int64_t grain,
                             const std::function<void(std::int64_t, std::int64_t)>& body) {
  run(count, grain, body, false);
}

void ThreadPool::parallelForShares(std::int64_t count, std::int64_t grain,
                                   const std::function<void(std::int64_t, std::int64_t)>& body) {
  run(count, grain, body, true);
}

void ThreadPool::run(std::int64_t count, std::int64_t grain,
                     const std::function<void(std::int64_t, std::int64_t)>& body, bool shares) {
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
  if (shares) {
    if (loop.chunks > std::int64_t{0xffffffff})
      throw std::invalid_argument("parallelForShares: too many chunks");
    loop.shareCount = std::min<std::int64_t>(size(), loop.chunks);
    for (std::int64_t i = 0; i < loop.shareCount; ++i)
      shares_[static_cast<std::size_t>(i)].range.store(
          Share::pack(static_cast<std::uint64_t>(i * loop.chunks / loop.shareCount),
                      static_cast<std::uint64_t>((i + 1) * loop.chunks / loop.shareCount)),
          std::memory_order_relaxed);
  }
  {
    std::lock_guard lock(warmupMutex_);
    loop.warmups.swap(nextWarmups_);
    nextWarmups_.clear();
  }
  current_.store(&loop);
  resting_.store(false, std::memory_order_relaxed);
  generation_.fetch_add(1);
  if (sleepers_.load() > 0) {
    // Taking the lock orders this with a worker between its last look at the generation and its sleep.
    std::lock_guard lock(mutex_);
    wake_.notify_all();
  }
  runChunks(loop, 0);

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

void ThreadPool::warmAfterNextLoop(std::vector<Warmup> warmups) {
  std::lock_guard lock(warmupMutex_);
  nextWarmups_ = std::move(warmups);
}

// Asks for the warmup's cache lines a step at a time, and stops as soon as a new loop is issued.
void ThreadPool::warm(const Warmup& warmup, std::uint64_t seen) const {
  const auto* data = static_cast<const char*>(warmup.data);
  for (std::size_t step = 0; step < warmup.bytes; step += kWarmStepBytes) {
    if (generation_.load(std::memory_order_relaxed) != seen) return;
    const std::size_t end = std::min(warmup.bytes, step + kWarmStepBytes);
    for (std::size_t offset = step; offset < end; offset += 64) __builtin_prefetch(data + offset, 0, 2);
  }
}

void ThreadPool::workerLoop(int index) {
  PoolScope scope(this);
  std::uint64_t seen = 0;
  Warmup warmup;
  for (;;) {
    warm(warmup, seen);
    warmup = {};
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
    if (Loop* loop = current_.load(); loop != nullptr) {
      runChunks(*loop, index);
      if (static_cast<std::size_t>(index) < loop->warmups.size())
        warmup = loop->warmups[static_cast<std::size_t>(index)];
    }
    active_.fetch_sub(1);
  }
}

}  // namespace tavimond::vlm
