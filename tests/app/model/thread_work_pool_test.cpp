#include "app/model/thread_work_pool.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <future>

namespace tavimond::app {
namespace {

// The niceness a job sees on its pool thread, and on the thread that made the pool.
int nicenessOnPool(int niceness) {
  ThreadWorkPool pool(1, niceness);
  std::promise<int> seen;
  pool.run([&] { seen.set_value(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))); });
  return seen.get_future().get();
}

TEST(ThreadWorkPool, BackgroundThreadsRunAtTheirOwnLowerPriority) {
  const int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (before >= 10) GTEST_SKIP() << "the tests already run at niceness " << before;
  EXPECT_EQ(nicenessOnPool(10), 10);
  EXPECT_EQ(nicenessOnPool(0), before);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), before);  // only the pool's thread
}

}  // namespace
}  // namespace tavimond::app
