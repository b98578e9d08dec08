#pragma once

#include <windows.h>

#include <cstdint>

namespace yul {

// A FILETIME (100-nanosecond intervals since 1601) as whole seconds since 1970,
// rounded down as they are on the other side, and the nanoseconds past them.
inline void toUnixTime(const FILETIME& time, std::int64_t& seconds, std::int64_t& nanoseconds)
{
    const std::int64_t kEpochDifference = 116444736000000000LL; // 1601 to 1970
    const std::int64_t kTicksPerSecond = 10000000LL;
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) -
        kEpochDifference;
    seconds = ticks / kTicksPerSecond;
    std::int64_t rest = ticks % kTicksPerSecond;
    if (rest < 0) { // before 1970: half a second before is second -1
        --seconds;
        rest += kTicksPerSecond;
    }
    nanoseconds = rest * 100;
}

} // namespace yul
