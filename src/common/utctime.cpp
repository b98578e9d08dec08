/*
 * Turns a count of seconds since 1970 into UTC calendar fields with integer arithmetic only: the
 * seconds split into whole days and a time of day, then the days become year, month and day by
 * counting in 400-year eras, and the weekday and day of the year follow.
 */
#include "common/utctime.h"

#include <cstdint>

namespace yul {

std::tm utcCalendar(std::time_t when) {
    const std::int64_t seconds = static_cast<std::int64_t>(when);
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Floor division for negative times: -1 gives rest 86399 and days -1, so 23:59:59 on the day
    // before.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::tm out{};
    out.tm_hour = static_cast<int>(rest / 3600);
    out.tm_min = static_cast<int>(rest % 3600 / 60);
    out.tm_sec = static_cast<int>(rest % 60);
    // 1970-01-01 was a Thursday.
    out.tm_wday = static_cast<int>(((days % 7) + 11) % 7);

    // Days to a civil date, counting in 400-year eras that start on 1 March.
    const std::int64_t z = days + 719468;
    // Rounds the era down for negative z, so a day before the first era lands in era -1 and not
    // era 0.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    // Months count from March (0) to February (11): 0 to 9 become 3 to 12, and 10 and 11 become
    // January and February.
    const int month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    // January and February close the era year that began the March before, so they belong to the
    // next civil year.
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    out.tm_year = static_cast<int>(year - 1900);
    out.tm_mon = month - 1;
    out.tm_mday = day;
    static const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Example, 2024-03-01: 59 + 1 - 1 + 1 for the leap day = 60, counted from zero.
    out.tm_yday = kDaysBefore[month - 1] + day - 1 + (leap && month > 2 ? 1 : 0);
    return out;
}

} // namespace yul
