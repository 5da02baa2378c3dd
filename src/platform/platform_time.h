// Clock, tick and sleep of the platform.
//
// Every timer of the plug-in reads time through the installed clock, so tests
// can replace it with a driven clock and run 60-second time-outs, connection
// pacing and statistics windows without waiting.
#pragma once

#include <cstdint>

namespace platform {

// A calendar time in UTC, as the system clock reports it.
struct utcTime {
  int year;
  int month;        // 1 to 12
  int day;          // 1 to 31
  int hour;         // 0 to 23
  int minute;       // 0 to 59
  int second;       // 0 to 59
  int millisecond;  // 0 to 999
};

class clockSource {
 public:
  virtual ~clockSource() = default;
  // Milliseconds since boot, wrapping at 2^32. Compare with unsigned differences.
  virtual uint32_t tickMs() = 0;
  // A monotonic clock in nanoseconds.
  virtual int64_t monotonicNs() = 0;
  // The current UTC time of the system clock.
  virtual utcTime utcNow() = 0;
  // Suspends the calling thread (a driven clock may advance itself instead).
  virtual void sleepMs(uint32_t milliseconds) = 0;
};

// True when `interval` milliseconds have passed from `since` to `now` on the
// wrapping 32-bit tick.
inline bool intervalPassed(uint32_t now, uint32_t since, uint64_t interval) {
  return static_cast<uint64_t>(static_cast<uint32_t>(now - since)) >= interval;
}

// The clock of the operating system.
clockSource& systemClock();

// The clock in use; the system clock unless a test installed another one.
clockSource& currentClock();

// Installs `source` as the clock in use; null restores the system clock.
// Not synchronised with readers beyond an atomic pointer swap: install before
// the code under test runs.
void installClock(clockSource* source);

inline uint32_t tickMs() { return currentClock().tickMs(); }
inline int64_t monotonicNs() { return currentClock().monotonicNs(); }
inline utcTime utcNow() { return currentClock().utcNow(); }
inline void sleepMs(uint32_t milliseconds) { currentClock().sleepMs(milliseconds); }

}  // namespace platform
