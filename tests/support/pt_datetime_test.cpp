/*
 * Checks pt's datetime values, which count milliseconds from 1 January of year 1, and checks that
 * currentDatetime(true) reads the UTC time set on a driven test clock.
 */
#include "support/pt_datetime.h"

#include <gtest/gtest.h>

#include "testhost/driven_clock.h"

namespace {

TEST(Datetime, DatesTimesAndValidity) {
  // Lines below show this to be the number of milliseconds from 1 January of year 1 to 1 January
  // 1970.
  EXPECT_EQ(pt::datetimeFromUnix(0), 62135596800000LL);
  EXPECT_EQ(pt::datetimeFromDate(1, 1, 1), 0);
  EXPECT_NE(pt::datetimeFromDate(2000, 2, 29), -1);
  // 2000 is a leap year but 1900, a century not divisible by 400, is not.
  EXPECT_EQ(pt::datetimeFromDate(1900, 2, 29), -1);
  EXPECT_EQ(pt::datetimeFromDate(0, 1, 1), -1);
  EXPECT_EQ(pt::datetimeFromDate(10000, 1, 1), -1);
  EXPECT_EQ(pt::datetimeFromDate(2021, 13, 1), -1);
  EXPECT_EQ(pt::datetimeFromDate(2021, 4, 31), -1);
  EXPECT_EQ(pt::datetimeFromDate(1970, 1, 1), pt::datetimeFromUnix(0));
  EXPECT_EQ(pt::datetimeFromDate(9999, 12, 31) + 86400000LL, pt::datetimeLimit);
  // 24:00:00 is accepted as exactly one day of milliseconds.
  EXPECT_EQ(pt::datetimeFromTime(24, 0, 0, 0), 86400000);
  EXPECT_EQ(pt::datetimeFromTime(0, 0, 0, -1), -1);
  EXPECT_EQ(pt::datetimeFromTime(1, 2, 3, 4), 3723004);
  EXPECT_FALSE(pt::datetimeIsValid(-1));
  // The last valid millisecond; one more is rejected.
  EXPECT_TRUE(pt::datetimeIsValid(315537897599999LL));
  EXPECT_FALSE(pt::datetimeIsValid(315537897600000LL));
}

TEST(Datetime, CurrentDatetimeReadsTheUtcClock) {
  testhost::drivenClock clock;
  clock.setUtc(63718574400500LL);  // 2020-02-29 12:00:00.500
  EXPECT_EQ(pt::currentDatetime(true), 63718574400500LL);
  EXPECT_EQ(pt::datetimeFromDate(2020, 2, 29) + pt::datetimeFromTime(12, 0, 0, 500), 63718574400500LL);
}

}  // namespace
