#include "vlm/runtime/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
