// The calendar date and time of a datetime value, for the driven clocks of
// the tests and the fuzz entries. Constant time (H. Hinnant's civil-from-days
// algorithm), since the media session reads the UTC time on every receive.
#pragma once

#include <cstdint>

#include "platform/platform_time.h"
#include "support/pt_datetime.h"

namespace testhost {

// `value`: milliseconds since 0001-01-01 00:00:00.000, not negative.
inline platform::utcTime utcOf(pt::datetime value) {
  const int64_t days = value / 86400000;
  const int64_t rest = value % 86400000;
  // Days since 0000-03-01, the start of the algorithm's era count.
  const int64_t z = days + 306;
  const int64_t era = z / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  return platform::utcTime{year,
                           month,
                           day,
                           static_cast<int>(rest / 3600000),
                           static_cast<int>(rest / 60000 % 60),
                           static_cast<int>(rest / 1000 % 60),
                           static_cast<int>(rest % 1000)};
}

}  // namespace testhost
