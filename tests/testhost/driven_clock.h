// A clock that tests drive: the tick, the monotonic clock and the UTC clock
// move only when the test (or a sleep) moves them.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform_time.h"
#include "support/pt_datetime.h"

namespace testhost {

class drivenClock : public platform::clockSource {
 public:
  // Starts at tick 1,000,000 ms and at 2020-02-29 12:00:00.500 UTC.
  drivenClock() { install(); }
  ~drivenClock() override { platform::installClock(nullptr); }

  void install() { platform::installClock(this); }

  uint32_t tickMs() override { return static_cast<uint32_t>(nanos_.load() / 1000000); }
  int64_t monotonicNs() override { return nanos_.load(); }
  platform::utcTime utcNow() override {
    int64_t ms = utcMs_.load();
    int64_t days = ms / 86400000;
    int64_t rest = ms % 86400000;
    // Civil date from days since 0001-01-01.
    int year = 1;
    for (;;) {
      int64_t length = isLeap(year) ? 366 : 365;
      if (days < length) break;
      days -= length;
      ++year;
    }
    int month = 1;
    for (;; ++month) {
      int length = monthDays(year, month);
      if (days < length) break;
      days -= length;
    }
    return platform::utcTime{year,
                             month,
                             static_cast<int>(days) + 1,
                             static_cast<int>(rest / 3600000),
                             static_cast<int>(rest / 60000 % 60),
                             static_cast<int>(rest / 1000 % 60),
                             static_cast<int>(rest % 1000)};
  }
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
  static bool isLeap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }
  static int monthDays(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
  }

  std::atomic<int64_t> nanos_{1000000LL * 1000000};
  std::atomic<int64_t> utcMs_{63718574400500LL};
  int64_t utcNanoRemainder_ = 0;
  std::atomic<int> sleeps_{0};
};

}  // namespace testhost
