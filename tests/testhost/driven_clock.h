// A clock that tests drive: the tick, the monotonic clock and the UTC clock
// move only when the test (or a sleep) moves them.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform_time.h"
#include "support/pt_datetime.h"
#include "testhost/civil_time.h"

namespace testhost {

class drivenClock : public platform::clockSource {
 public:
  // Starts at tick 1,000,000 ms and at 2020-02-29 12:00:00.500 UTC.
  drivenClock() { install(); }
  ~drivenClock() override { platform::installClock(nullptr); }

  void install() { platform::installClock(this); }

  uint32_t tickMs() override { return static_cast<uint32_t>(nanos_.load() / 1000000); }
  int64_t monotonicNs() override { return nanos_.load(); }
  platform::utcTime utcNow() override { return utcOf(utcMs_.load()); }
  // A sleep advances every clock instead of waiting.
  void sleepMs(uint32_t milliseconds) override {
    sleeps_.fetch_add(1);
    advanceMs(milliseconds);
  }

  void advanceMs(int64_t milliseconds) { advanceNs(milliseconds * 1000000); }
  void advanceNs(int64_t nanoseconds) {
    nanos_.fetch_add(nanoseconds);
    utcNanoRemainder_ += nanoseconds;
    utcMs_.fetch_add(utcNanoRemainder_ / 1000000);
    utcNanoRemainder_ %= 1000000;
  }
  void setTickMs(uint32_t tick) { nanos_.store(static_cast<int64_t>(tick) * 1000000); }
  void setUtc(pt::datetime value) { utcMs_.store(value); }
  pt::datetime utc() const { return utcMs_.load(); }
  int sleeps() const { return sleeps_.load(); }

 private:
  std::atomic<int64_t> nanos_{1000000LL * 1000000};
  std::atomic<int64_t> utcMs_{63718574400500LL};
  int64_t utcNanoRemainder_ = 0;
  std::atomic<int> sleeps_{0};
};

}  // namespace testhost
