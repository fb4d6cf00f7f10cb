/*
 * Checks that BatchWriter runs jobs away from the calling thread, keeps only the newest waiting
 * one and finishes it on destruction. Two promises hold the first job open, so the later
 * submissions are certain to find the writer busy.
 */
#include "app/model/batch_writer.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace tavimond::app {
namespace {

TEST(BatchWriter, WritesInOrderAndTheLastPendingSnapshotWins) {
  std::mutex mutex;
  std::vector<int> written;
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto record = [&](int n) {
    std::lock_guard lock(mutex);
    written.push_back(n);
  };

  BatchWriter writer;
  writer.submit([&] {
    started.set_value();
    released.wait();
    record(1);
  });
  started.get_future().wait();
  writer.submit([&] { record(2); });  // still waiting when 3 arrives: dropped
  writer.submit([&] { record(3); });
  EXPECT_TRUE(writer.busy());
  release.set_value();
  writer.waitIdle();
  EXPECT_FALSE(writer.busy());
  EXPECT_EQ(written, (std::vector<int>{1, 3}));
}

TEST(BatchWriter, FinishesThePendingWriteWhenDestroyed) {
  bool done = false;
  {
    // The inner scope destroys the writer before `done` is read, so its destructor has to wait for
    // the job.
    BatchWriter writer;
    writer.submit([&] { done = true; });
  }
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace tavimond::app
