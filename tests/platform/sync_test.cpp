// The system semaphore and lock behind pt::timedsem and the queue's list lock.
#include "platform/platform_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Starting one below the maximum, the first release reaches 65535 and the second is refused;
// acquire(0) then takes one, making room again.
TEST(SystemSemaphore, CountsUpToItsMaximumAndNoFurther) {
  platform::semaphore semaphore(65534, 65535);
  ASSERT_TRUE(semaphore.valid());
  EXPECT_TRUE(semaphore.release());
  EXPECT_FALSE(semaphore.release());  // would pass 65,535
  EXPECT_EQ(semaphore.acquire(0), 1);
  EXPECT_TRUE(semaphore.release());
}

TEST(SystemSemaphore, AcquireTimesOutOrTakesAReleasedCount) {
  platform::semaphore semaphore(0, 65535);
  auto start = std::chrono::steady_clock::now();
  // acquire returns 0 when it times out and 1 when it takes a count; 45 ms allows for timer
  // granularity.
  EXPECT_EQ(semaphore.acquire(50), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
  EXPECT_EQ(semaphore.acquire(0), 0);

  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    semaphore.release();
  });
  // The releaser adds its count after about 20 ms while this thread is already waiting.
  EXPECT_EQ(semaphore.acquire(-1), 1);  // without limit: returns once released
  releaser.join();
  // The one release was consumed, so the count is back at zero.
  EXPECT_EQ(semaphore.acquire(0), 0);
}

// counter = counter + 1 is a separate read and write, so any lapse in the lock's exclusion loses
// increments and leaves the total below 200000.
TEST(SystemLock, KeepsTwoThreadsOutOfEachOther) {
  platform::lock lock;
  int64_t counter = 0;
  auto work = [&] {
    for (int i = 0; i < 100000; ++i) {
      lock.enter();
      counter = counter + 1;
      lock.leave();
    }
  };
  std::thread other(work);
  work();
  other.join();
  EXPECT_EQ(counter, 200000);
}

}  // namespace
