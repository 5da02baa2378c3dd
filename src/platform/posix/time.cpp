/*
 * Clock source over clock_gettime: monotonic time in milliseconds and nanoseconds, UTC wall-clock
 * time broken into fields, and sleeping; systemClock hands out one function-local instance.
 */
#include <ctime>
#include <thread>

#include "platform/platform_time.h"

namespace platform {
namespace {

class posixClock final : public clockSource {
 public:
  uint32_t tickMs() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Truncated to 32 bits, so the tick wraps around after 2^32 ms, about 49.7 days.
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
  }

  int64_t monotonicNs() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  }

  utcTime utcNow() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    time_t seconds = now.tv_sec;
    tm parts{};
    gmtime_r(&seconds, &parts);
    // tm counts years from 1900 and months from 0; milliseconds are the nanoseconds divided down,
    // so 999,999,999 ns gives 999.
    return utcTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                   parts.tm_min,         parts.tm_sec,     static_cast<int>(now.tv_nsec / 1000000)};
  }

  void sleepMs(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

}  // namespace

clockSource& systemClock() {
  static posixClock clock;
  return clock;
}

}  // namespace platform
