#pragma once

// One pool of worker threads for all model computation. A parallel loop splits an index range into
// chunks that the workers and the calling thread take in turn (or, for loops that stream memory, in
// shares of consecutive chunks, one per thread, that the threads done first help to finish), so a slow
// (shared) core holds up at most about one chunk. Between loops the workers can prefetch what they will
// read first in a coming one (warmAfterNextLoop), so that the memory does not idle while the caller works
// alone.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavimond::vlm {

class ThreadPool {
 public:
  // threadCount counts the calling thread too; 0 means one per CPU this process may run on.
  explicit ThreadPool(int threadCount = 0);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const { return static_cast<int>(workers_.size()) + 1; }

  // Calls body(begin, end) on disjoint chunks covering [0, count), each at most `grain` long (grain >= 1),
  // and returns when all are done. The first exception thrown by a chunk is rethrown here once every
  // chunk has finished or been skipped. A parallelFor issued from inside a chunk runs on the calling
  // thread; loops issued by different outside threads take turns.
  void parallelFor(std::int64_t count, std::int64_t grain,
                   const std::function<void(std::int64_t, std::int64_t)>& body);

  // parallelFor for loops that stream memory: the chunks are cut into min(size(), chunks) shares of
  // consecutive chunks, share i ([i · chunks / shares, (i + 1) · chunks / shares)) going to thread i (the
  // caller is thread 0, the workers 1 to size() - 1). Each thread runs its share's chunks in order, and a
  // thread whose share is done takes chunks from the end of the share with the most left. Each thread thus
  // reads one long run of memory, while the loop still ends within about one chunk of the same time on
  // every thread, and a late or slow thread's share is taken over. Chunks, exceptions and nesting as in
  // parallelFor.
  void parallelForShares(std::int64_t count, std::int64_t grain,
                         const std::function<void(std::int64_t, std::int64_t)>& body);

  // Tells the workers that no loop follows soon (a decoded token is done; the sampler and the caller's own
  // work come next): until the next parallelFor, which wakes them, workers waiting for a loop sleep at
  // once instead of spinning, and leave their cores to other work. Loops run the same either way.
  void rest();

  // A run of memory that a thread reads first in a coming loop.
  struct Warmup {
    const void* data = nullptr;
    std::size_t bytes = 0;
  };

  // What each thread reads first in the loop after the next one, warmups[i] for thread i (the caller's own,
  // warmups[0], is not used). The next loop that runs on the workers takes the list; each worker done with
  // that loop prefetches its run into its caches while it waits, until a new loop starts. Only the speed
  // of what follows changes (a prefetch never faults, whatever the address).
  void warmAfterNextLoop(std::vector<Warmup> warmups);

  // CPUs available to this process (its affinity mask), at least 1.
  static int availableCpus();

 private:
  struct Loop;
  struct Share;
  void workerLoop(int index);
  void warm(const Warmup& warmup, std::uint64_t seen) const;
  void run(std::int64_t count, std::int64_t grain,
           const std::function<void(std::int64_t, std::int64_t)>& body, bool shares);
  void runChunks(Loop& loop, int index);
  void runChunk(Loop& loop, std::int64_t chunk);
  void runShares(Loop& loop, int index);

  std::vector<std::thread> workers_;
  std::unique_ptr<Share[]> shares_;  // one per thread, for the loop being run by parallelForShares
  std::mutex submitMutex_;           // one loop at a time
  std::mutex warmupMutex_;
  std::vector<Warmup> nextWarmups_;  // for the next loop to take; guarded by warmupMutex_

  // The loop being run lives on its caller's stack. A worker counts itself in `active_` before it looks
  // at `current_`, and the caller clears `current_` and waits for `active_` to drop to zero before it
  // returns, so no worker can reach a finished loop. Handing out a loop takes no lock: the mutex and
  // condition variables only serve threads that went to sleep.
  std::atomic<Loop*> current_{nullptr};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> resting_{false};  // set by rest(), cleared by the next loop: workers do not spin
  std::atomic<int> active_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
};

}  // namespace tavimond::vlm
