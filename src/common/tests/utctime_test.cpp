/*
 * Checks yul::utcCalendar against known instants, read through std::tm conventions: years counted
 * from 1900, months from 0, weekdays from Sunday as 0, and day of year from 0.
 */
#include "common/utctime.h"

#include <gtest/gtest.h>

TEST(UtcCalendar, DatesAroundLeapDaysCenturiesAndTheEpoch) {
    struct Case {
        std::time_t when;
        int year, month, day, hour, minute, second, weekday, yearDay;
    };
    // The epoch fell on a Thursday, so its weekday is 4. Since 2100 is no leap year, its 1 March
    // is day 59, the same number as 29 February 2000.
    const Case cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 4, 0},
        {-1, 1969, 12, 31, 23, 59, 59, 3, 364},
        {951782400, 2000, 2, 29, 0, 0, 0, 2, 59},          // leap day of a 400th year
        {1753792496, 2025, 7, 29, 12, 34, 56, 2, 209},
        {4107542399LL, 2100, 2, 28, 23, 59, 59, 0, 58},    // 2100 is no leap year
        {4107542400LL, 2100, 3, 1, 0, 0, 0, 1, 59},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        const std::tm t = yul::utcCalendar(c.when);
        EXPECT_EQ(t.tm_year + 1900, c.year);
        EXPECT_EQ(t.tm_mon + 1, c.month);
        EXPECT_EQ(t.tm_mday, c.day);
        EXPECT_EQ(t.tm_hour, c.hour);
        EXPECT_EQ(t.tm_min, c.minute);
        EXPECT_EQ(t.tm_sec, c.second);
        EXPECT_EQ(t.tm_wday, c.weekday);
        EXPECT_EQ(t.tm_yday, c.yearDay);
    }
}
