/*
 * Follows memory through the pool by its byte counters: an acquired buffer counts as active, and
 * when it is destroyed its block is kept idle for reuse, or freed if the cap leaves no room. The
 * inner scopes end the buffers' lifetimes, so the counts read after them show what came back.
 */
#include "vlm/runtime/scratch_pool.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace tavimond::vlm {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(ScratchPool, ReusesReturnedBlocksAndCountsBytes) {
  ScratchPool pool;
  EXPECT_EQ(pool.capBytes(), 512 * kMiB);
  std::byte* first = nullptr;
  {
    ScratchBuffer a = pool.acquire(3 * kMiB);
    EXPECT_EQ(a.size(), 3 * kMiB);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % ScratchPool::kAlignment, 0u);
    std::memset(a.data(), 1, a.size());
    first = a.data();
    EXPECT_EQ(pool.activeBytes(), 3 * kMiB);
    EXPECT_EQ(a.as<float>().size(), 3 * kMiB / 4);
  }
  EXPECT_EQ(pool.activeBytes(), 0u);
  EXPECT_EQ(pool.idleBytes(), 3 * kMiB);
  {
    ScratchBuffer smaller = pool.acquire(2 * kMiB);  // within twice the size: reused
    EXPECT_EQ(smaller.data(), first);
    ScratchBuffer tiny = pool.acquire(10);  // the only idle block is far too big for it: a new one
    EXPECT_NE(tiny.data(), first);
    ScratchBuffer moved = std::move(tiny);
    EXPECT_EQ(tiny.data(), nullptr);
    EXPECT_EQ(pool.idleBytes(), 0u);
  }
  // The peak counts whole blocks: the 2 MiB request held the 3 MiB block while the 10-byte one
  // took 4096 bytes.
  EXPECT_EQ(pool.peakBytes(), 3 * kMiB + 4096);
  pool.clear();
  EXPECT_EQ(pool.idleBytes(), 0u);
  EXPECT_EQ(pool.acquire(0).size(), 0u);
}

TEST(ScratchPool, KeepsIdleMemoryUnderTheCap) {
  ScratchPool pool(8 * kMiB);
  {
    std::vector<ScratchBuffer> held;
    for (int i = 0; i < 5; ++i) held.push_back(pool.acquire(3 * kMiB));
    ScratchBuffer huge = pool.acquire(9 * kMiB);  // larger than the cap: freed on return
    EXPECT_EQ(pool.activeBytes(), 24 * kMiB);
  }
  EXPECT_EQ(pool.activeBytes(), 0u);
  EXPECT_LE(pool.idleBytes(), 8 * kMiB);
  // Two 3 MiB blocks fit under the 8 MiB cap; a third would make 9.
  EXPECT_EQ(pool.idleBytes(), 6 * kMiB);
  // Lowering the cap trims at once: 6 MiB idle exceeds 4, so one block goes and 3 MiB stay.
  pool.setCapBytes(4 * kMiB);
  EXPECT_EQ(pool.idleBytes(), 3 * kMiB);
  pool.setCapBytes(0);
  EXPECT_EQ(pool.idleBytes(), 0u);
}

TEST(ScratchPool, ServesManyThreads) {
  ScratchPool pool(64 * kMiB);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&pool, t] {
      for (int i = 0; i < 200; ++i) {
        // Sizes run from 1 to 13 units of 4096 bytes and overlap between threads, so a block
        // returned by one thread can serve another.
        ScratchBuffer buffer = pool.acquire(static_cast<std::size_t>((t * 7 + i) % 13 + 1) * 4096);
        std::memset(buffer.data(), t, buffer.size());
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(pool.activeBytes(), 0u);
  EXPECT_LE(pool.idleBytes(), 64 * kMiB);
}

}  // namespace
}  // namespace tavimond::vlm
