#include <windows.h>
#include <mmsystem.h>


#include "platform/platform_time.h"

namespace platform {
namespace {

class windowsClock final : public clockSource {
 public:
  windowsClock() { ::QueryPerformanceFrequency(&frequency_); }

  // The multimedia tick counts milliseconds since boot and wraps after about
  // 49.7 days, which the unsigned differences of every caller absorb.
  uint32_t tickMs() override { return ::timeGetTime(); }

  int64_t monotonicNs() override {
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    // Whole seconds and the remainder apart, so that the product does not
    // overflow for counters of high frequency on a machine up for a long time.
    int64_t ticks = counter.QuadPart;
    int64_t frequency = frequency_.QuadPart;
    return ticks / frequency * 1000000000 + ticks % frequency * 1000000000 / frequency;
  }

  utcTime utcNow() override {
    SYSTEMTIME now;
    ::GetSystemTime(&now);
    return utcTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
  }

  void sleepMs(uint32_t milliseconds) override { ::Sleep(milliseconds); }

 private:
  LARGE_INTEGER frequency_;
};

}  // namespace

clockSource& systemClock() {
  static windowsClock clock;
  return clock;
}

}  // namespace platform
