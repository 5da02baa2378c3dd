// Datetime values: signed 64-bit milliseconds since 0001-01-01 00:00:00.000
// in the proleptic Gregorian calendar. Valid in [0, 315,537,897,600,000),
// that is before the year 10000; -1 marks an invalid value.
#pragma once

#include <cstdint>

namespace pt {

using datetime = int64_t;

constexpr datetime invalidDatetime = -1;
constexpr datetime datetimeLimit = 315537897600000LL;  // 3,652,059 days
constexpr int64_t unixEpochSeconds = 62135596800LL;    // 1970-01-01 in seconds since 0001-01-01

// True when `value`, taken as unsigned, is below the limit.
inline bool datetimeIsValid(datetime value) {
  return static_cast<uint64_t>(value) < static_cast<uint64_t>(datetimeLimit);
}

// Midnight of the date, or -1 when the date does not exist or lies outside 1 to 9999.
datetime datetimeFromDate(int year, int month, int day);

// The time of day in milliseconds, without range checks on the parts; -1 when
// the result is not a valid datetime value.
datetime datetimeFromTime(int hour, int minute, int second, int millisecond);

// (seconds + 62,135,596,800) * 1000.
inline datetime datetimeFromUnix(int64_t seconds) { return (seconds + unixEpochSeconds) * 1000; }

// The current date and time of the system clock. Only UTC is supported; the
// plug-in never asks for local time.
datetime currentDatetime(bool utc);

}  // namespace pt
