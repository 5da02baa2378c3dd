// The system clock against the standard library's clocks.
#include "platform/platform_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "support/pt_datetime.h"

namespace {

// The clock's UTC fields and the standard clock's Unix milliseconds are both brought onto pt's
// datetime count, with milliseconds added directly, so the two readings can be compared as plain
// numbers.
TEST(SystemClock, UtcNowAgreesWithTheStandardClock) {
  platform::clockSource& clock = platform::systemClock();
  platform::utcTime now = clock.utcNow();
  int64_t ours = pt::datetimeFromDate(now.year, now.month, now.day) +
                 pt::datetimeFromTime(now.hour, now.minute, now.second, now.millisecond);
  int64_t unixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Whole seconds go through datetimeFromUnix and the remainder is added as milliseconds: unixMs
  // 1000123 gives datetimeFromUnix(1000) + 123.
  int64_t standard = pt::datetimeFromUnix(unixMs / 1000) + unixMs % 1000;
  // The 2000 ms margin allows for the time between the two reads and for a second that turns over
  // between them.
  EXPECT_LT(std::llabs(ours - standard), 2000) << ours << " vs " << standard;
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);
}

// One 100 ms sleep is measured three ways: the platform's nanosecond monotonic clock, its 32-bit
// millisecond tick, and std::steady_clock reads taken before and after both.
TEST(SystemClock, SleepAdvancesTheTickAndTheMonotonicClockAlike) {
  platform::clockSource& clock = platform::systemClock();
  auto steadyBefore = std::chrono::steady_clock::now();
  int64_t before = clock.monotonicNs();
  uint32_t tickBefore = clock.tickMs();
  clock.sleepMs(100);
  int64_t after = clock.monotonicNs();
  uint32_t tickAfter = clock.tickMs();
  int64_t steadyNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                          steadyBefore)
                         .count();
  int64_t elapsedNs = after - before;
  EXPECT_GE(elapsedNs, 95000000);  // the sleep, in nanoseconds
  // The steady window opens before and closes after the platform reads, so the monotonic elapsed
  // time may pass it only by 5 ms of slack.
  EXPECT_LE(elapsedNs, steadyNs + 5000000);
  // Unsigned subtraction stays correct across a wrap: tickBefore 4294967290 and tickAfter 96 give
  // 102.
  uint32_t elapsedMs = tickAfter - tickBefore;  // wrap-safe
  EXPECT_GE(elapsedMs, 90u);
  // The tick gets 20 ms of slack, a wider margin than the 5 ms the nanosecond clock gets.
  EXPECT_LE(elapsedMs, static_cast<uint32_t>(steadyNs / 1000000) + 20);
}

TEST(SystemClock, MonotonicClockNeverGoesBack) {
  platform::clockSource& clock = platform::systemClock();
  int64_t previous = clock.monotonicNs();
  // Equal consecutive reads are allowed; only a decrease fails.
  for (int i = 0; i < 100000; ++i) {
    int64_t now = clock.monotonicNs();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

}  // namespace
