/*
 * Counting semaphore and plain lock built on the standard mutex and condition variable. Each keeps
 * its state in a heap block behind state_, and the semaphore's count is read and changed only
 * under its mutex.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/platform_sync.h"

namespace platform {

struct semaphore::state {
  std::mutex mutex;
  std::condition_variable ready;
  uint32_t count;
  uint32_t maximum;
};

semaphore::semaphore(uint32_t initial, uint32_t maximum) : state_(new state) {
  state_->count = initial;
  state_->maximum = maximum;
}

semaphore::~semaphore() = default;

bool semaphore::valid() const { return true; }

// A negative timeout waits without limit. Otherwise it returns 0 when the time runs out and 1
// after taking one unit; the predicate form checks the count again after any spurious wakeup.
int semaphore::acquire(int32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(state_->mutex);
  auto available = [this] { return state_->count > 0; };
  if (timeoutMs < 0) {
    state_->ready.wait(guard, available);
  } else if (!state_->ready.wait_for(guard, std::chrono::milliseconds(timeoutMs), available)) {
    return 0;
  }
  --state_->count;
  return 1;
}

bool semaphore::release() {
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    // A release at the maximum is refused and the count is left unchanged; the notify comes after
    // the unlock, so the woken waiter need not block on the mutex.
    if (state_->count >= state_->maximum) return false;
    ++state_->count;
  }
  state_->ready.notify_one();
  return true;
}

struct lock::state {
  std::mutex mutex;
};

lock::lock() : state_(new state) {}
lock::~lock() = default;
void lock::enter() { state_->mutex.lock(); }
void lock::leave() { state_->mutex.unlock(); }

}  // namespace platform
