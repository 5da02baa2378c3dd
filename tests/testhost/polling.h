// Polling for a condition that another thread or process brings about.
#pragma once

#include <chrono>
#include <thread>

namespace testhost {

// Polls `done` every 20 ms for at most `timeoutMs`; true once it holds.
template <typename predicate>
bool eventually(predicate done, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace testhost
