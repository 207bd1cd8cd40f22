#include "core/runtime/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

namespace velmora {
namespace {

TEST(BlockingPool, SlowJobsRunSideBySide) {
  // Each job waits until all three have started: a pool that ran them one at a
  // time would never get past the latch.
  BlockingPool pool(4);
  std::latch all_started(3);
  std::atomic<int> done = 0;
  for (int i = 0; i < 3; ++i) {
    pool.submit([&] {
      all_started.arrive_and_wait();
      ++done;
    });
  }
  pool.wait_idle();
  EXPECT_EQ(done.load(), 3);
}

TEST(BlockingPool, DestructorFinishesQueuedJobs) {
  std::atomic<int> done = 0;
  {
    BlockingPool pool(1);
    for (int i = 0; i < 50; ++i) pool.submit([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 50);
}

}  // namespace
}  // namespace velmora
