#include <chrono>

#include "platform/platform_sync.h"

namespace platform {

semaphore::semaphore(uint32_t initial, uint32_t maximum) : count_(initial), maximum_(maximum) {}

int semaphore::acquire(int32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(mutex_);
  if (timeoutMs < 0) {
    ready_.wait(guard, [this] { return count_ > 0; });
  } else if (!ready_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [this] { return count_ > 0; })) {
    return 0;
  }
  --count_;
  return 1;
}

bool semaphore::release() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (count_ >= maximum_) return false;
    ++count_;
  }
  ready_.notify_one();
  return true;
}

}  // namespace platform
