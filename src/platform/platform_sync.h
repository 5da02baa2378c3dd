// Counting semaphore with time-out, and a mutual-exclusion lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class semaphore {
 public:
  semaphore(uint32_t initial, uint32_t maximum);
  semaphore(const semaphore&) = delete;
  semaphore& operator=(const semaphore&) = delete;

  // Waits up to `timeoutMs` milliseconds (-1 = without limit) for a count and
  // takes it. Returns 1 when taken, 0 on time-out, -1 when the wait failed.
  int acquire(int32_t timeoutMs);
  // Adds one to the count. False when that would exceed the maximum.
  bool release();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  uint32_t count_;
  uint32_t maximum_;
};

class lock {
 public:
  void enter() { mutex_.lock(); }
  void leave() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

}  // namespace platform
