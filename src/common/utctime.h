#pragma once

#include <ctime>

namespace yul {

// The calendar fields of a moment in UTC (proleptic Gregorian calendar), worked
// out from the number alone: the C library's reentrant gmtime differs by
// platform and is missing from some. Fills year, month, day, hour, minute,
// second, weekday and day of the year; tm_isdst is 0.
std::tm utcCalendar(std::time_t when);

} // namespace yul
