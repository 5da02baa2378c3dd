/*
 * Turns a proleptic Gregorian date and a time of day into millisecond counts since 0001-01-01, and
 * adds the two for the clock's current UTC reading.
 */
#include "support/pt_datetime.h"

#include "platform/platform_time.h"

namespace pt {
namespace {

bool isLeap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int daysInMonth(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

}  // namespace

datetime datetimeFromDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
    return invalidDatetime;
  }
  int64_t y = year - 1;
  // Days in all whole years before `year`, with Gregorian leap days; for year 2001, y = 2000 gives
  // 730,000 + 500 - 20 + 5 = 730,485.
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  // Adds the months already past in this year, so February's length follows `year` itself.
  for (int m = 1; m < month; ++m) days += daysInMonth(year, m);
  days += day - 1;
  return days * 86400000LL;
}

datetime datetimeFromTime(int hour, int minute, int second, int millisecond) {
  // No part is range-checked: only a negative total or one at the limit fails, so 25:00 passes as
  // 90,000,000.
  datetime value = ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
  return datetimeIsValid(value) ? value : invalidDatetime;
}

datetime currentDatetime(bool /*utc*/) {
  platform::utcTime now = platform::utcNow();
  return datetimeFromDate(now.year, now.month, now.day) +
         datetimeFromTime(now.hour, now.minute, now.second, now.millisecond);
}

}  // namespace pt
