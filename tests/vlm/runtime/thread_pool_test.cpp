#include "vlm/runtime/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavimond::vlm {
namespace {

// Both forms of the parallel loop: chunks in order to whoever asks, and shares per thread.
using Loop = void (ThreadPool::*)(std::int64_t, std::int64_t,
                                  const std::function<void(std::int64_t, std::int64_t)>&);
constexpr Loop kLoops[] = {&ThreadPool::parallelFor, &ThreadPool::parallelForShares};

TEST(ThreadPool, CoversEveryIndexOnceForAnySplit) {
  ThreadPool pool(8);
  EXPECT_EQ(pool.size(), 8);
  struct Case {
    std::int64_t count, grain;
  };
  for (const Loop loop : kLoops) {
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{7, 3}, Case{1000, 1}, Case{1000, 999}, Case{100003, 64},
                         Case{5, 100}}) {
      std::vector<std::atomic<int>> hits(static_cast<std::size_t>(c.count));
      (pool.*loop)(c.count, c.grain, [&](std::int64_t begin, std::int64_t end) {
        EXPECT_LE(end - begin, c.grain);
        for (std::int64_t i = begin; i < end; ++i) hits[static_cast<std::size_t>(i)]++;
      });
      for (std::int64_t i = 0; i < c.count; ++i)
        ASSERT_EQ(hits[static_cast<std::size_t>(i)], 1) << c.count << "/" << c.grain;
      pool.rest();  // the next loop finds its workers asleep, or on their way there
    }
    EXPECT_THROW((pool.*loop)(10, 0, [](std::int64_t, std::int64_t) {}), std::invalid_argument);
  }
  EXPECT_GE(ThreadPool().size(), 1);
  EXPECT_EQ(ThreadPool(1).size(), 1);
}

TEST(ThreadPool, RethrowsTheFirstFailureAndStaysUsable) {
  ThreadPool pool(4);
  for (const Loop loop : kLoops) {
    EXPECT_THROW((pool.*loop)(1000, 1,
                              [](std::int64_t begin, std::int64_t) {
                                if (begin % 7 == 3) throw std::runtime_error("chunk failed");
                              }),
                 std::runtime_error);
    std::atomic<std::int64_t> sum{0};
    (pool.*loop)(1000, 10, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t i = begin; i < end; ++i) sum += i;
    });
    EXPECT_EQ(sum, 999 * 1000 / 2);
  }
}

// A thread held up in its share does not hold up the rest of it: the others take it over from its end,
// and every other chunk is done while the one thread still waits.
TEST(ThreadPool, SharesOfAHeldThreadAreTakenOver) {
  ThreadPool pool(4);
  std::atomic<int> done{0};
  int doneWhileHeld = -1;
  pool.parallelForShares(40, 1, [&](std::int64_t begin, std::int64_t) {
    if (begin != 0) {
      done++;
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    while (done < 39 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    doneWhileHeld = done;
  });
  EXPECT_EQ(doneWhileHeld, 39);
}

// Share i goes to thread i, the caller's being share 0: what lets a caller know which memory each thread
// reads first. Each chunk waits until all four have started, so none is taken over.
TEST(ThreadPool, ShareIGoesToThreadI) {
  ThreadPool pool(4);
  std::atomic<int> started{0};
  std::vector<std::thread::id> ranBy(4);
  pool.parallelForShares(4, 1, [&](std::int64_t begin, std::int64_t) {
    ranBy[static_cast<std::size_t>(begin)] = std::this_thread::get_id();
    started++;
    const auto start = std::chrono::steady_clock::now();
    while (started < 4 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
      std::this_thread::yield();
  });
  EXPECT_EQ(ranBy[0], std::this_thread::get_id());
  for (std::size_t i = 1; i < 4; ++i)
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(ranBy[i], ranBy[j]);
}

// Every thread of the pool joins the loop (each of its `threads` chunks waits until all have started).
void runOnEveryThread(ThreadPool& pool, int threads) {
  std::atomic<int> started{0};
  pool.parallelFor(threads, 1, [&](std::int64_t, std::int64_t) {
    started++;
    const auto start = std::chrono::steady_clock::now();
    while (started < threads && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
      std::this_thread::yield();
  });
}

// Warmups, of real memory or of a vast range of addresses mapped to nothing, change no loop, and a worker
// still warming leaves off when the next loop comes (or the pool goes): else this test would not end.
TEST(ThreadPool, WarmupsChangeNoLoopAndHoldUpNone) {
  const std::vector<std::uint64_t> memory(1 << 16, 1);
  for (const Loop loop : kLoops) {
    ThreadPool pool(4);
    for (int round = 0; round < 10; ++round) {
      pool.warmAfterNextLoop({{},
                              {memory.data(), memory.size() * sizeof(std::uint64_t)},
                              {reinterpret_cast<const void*>(std::uintptr_t{1} << 40), std::size_t{1} << 46},
                              {reinterpret_cast<const void*>(std::uintptr_t{4096}), std::size_t{1} << 46}});
      runOnEveryThread(pool, 4);
      std::vector<std::atomic<int>> hits(1000);
      (pool.*loop)(1000, 7, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) hits[static_cast<std::size_t>(i)]++;
      });
      for (const auto& hit : hits) ASSERT_EQ(hit, 1);
      if (round % 2 == 1) pool.rest();
    }
  }
}

TEST(ThreadPool, NestedLoopsAndConcurrentCallersFinish) {
  ThreadPool pool(6);
  std::atomic<std::int64_t> total{0};
  const auto work = [&] {
    for (int round = 0; round < 50; ++round)
      pool.parallelFor(16, 1, [&](std::int64_t, std::int64_t) {
        pool.parallelFor(8, 2, [&](std::int64_t begin, std::int64_t end) { total += end - begin; });
      });
  };
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) callers.emplace_back(work);
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(total, 3 * 50 * 16 * 8);
}

}  // namespace
}  // namespace tavimond::vlm
