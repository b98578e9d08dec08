/*
 * Decides whether a download may go on. admitsDeclared checks the length from the response head,
 * admits checks each next piece, and wrote counts what was written. judge tests the room above the
 * reserve before the size limit and records the reason for a refusal. The file system's answer is
 * reused, less the bytes written since, until 1 MiB has been written or the next piece would not
 * fit.
 */
#include "transfer/downloadguard.h"

#include <log4cplus/loggingmacros.h>

#include <algorithm>

namespace yul {

constexpr std::uint64_t DownloadGuard::Limits::kMinDiskReserveBytes;
constexpr unsigned DownloadGuard::Limits::kDiskReservePercent;
constexpr std::uint64_t DownloadGuard::Limits::kMaxDiskReserveBytes;
constexpr std::uint64_t DownloadGuard::Limits::kMaxDownloadBytes;

DownloadGuard::DownloadGuard(const Limits& limits, const boost::filesystem::path& folder)
    : m_logger(log4cplus::Logger::getInstance("DownloadGuard")), m_limits(limits), m_folder(folder) {}

constexpr std::uint64_t DownloadGuard::kRequeryBytes;

std::uint64_t DownloadGuard::reserveFor(std::uint64_t capacity, const Limits& limits) {
    // capacity × percent / 100 without overflow.
    const std::uint64_t share =
        capacity / 100 * limits.diskReservePercent + capacity % 100 * limits.diskReservePercent / 100;
    return std::max(limits.minDiskReserve, std::min(share, limits.maxDiskReserve));
}

bool DownloadGuard::room(std::uint64_t& bytes, std::uint64_t& reserve) {
    DiskSpace space;
    // With no callback or no answer, the room is unknown and judge applies only the size limit;
    // the warning is logged once per guard.
    if (!m_limits.diskSpace || !m_limits.diskSpace(m_folder, space)) {
        if (!m_warnedUnknown)
            LOG4CPLUS_WARN_FMT(m_logger, "The free space of %s is unknown", m_folder.string().c_str());
        m_warnedUnknown = true;
        return false;
    }
    reserve = reserveFor(space.capacity, m_limits);
    bytes = space.available > reserve ? space.available - reserve : 0;
    return true;
}

bool DownloadGuard::roomFor(std::uint64_t size, std::uint64_t& bytes, std::uint64_t& reserve) {
    const std::uint64_t since = m_written - m_writtenAtQuery;
    // For example, with 10 MiB of room at the query, 600 KiB written since and a 16 KiB piece, the
    // cached answer is used. Otherwise the file system is asked again, so a refusal never rests on
    // an old answer; the check m_room >= since keeps the subtraction from wrapping.
    if (m_roomKnown && since < kRequeryBytes && m_room >= since && m_room - since >= size) {
        bytes = m_room - since;
        reserve = m_reserve;
        return true;
    }
    m_roomKnown = room(m_room, m_reserve);
    m_writtenAtQuery = m_written;
    bytes = m_room;
    reserve = m_reserve;
    return m_roomKnown;
}

bool DownloadGuard::admitsDeclared(std::int64_t length) {
    // A negative length means none was declared, so nothing is checked until bytes arrive.
    return length < 0 || judge(static_cast<std::uint64_t>(length), true);
}

bool DownloadGuard::admits(std::uint64_t size) { return judge(size, false); }

bool DownloadGuard::judge(std::uint64_t size, bool declared) {
    const auto bytes = [](std::uint64_t n) { return static_cast<unsigned long long>(n); };
    std::uint64_t free = 0, reserve = 0;
    if (roomFor(size, free, reserve) && size > free) {
        if (declared)
            LOG4CPLUS_WARN_FMT(m_logger, "Refused a download of %llu bytes: %llu bytes free above the reserve of %llu",
                               bytes(size), bytes(free), bytes(reserve));
        else
            LOG4CPLUS_WARN_FMT(m_logger,
                               "Stopped a download after %llu bytes: the free space is down to the reserve of %llu",
                               bytes(m_written), bytes(reserve));
        m_verdict = Verdict::NoSpace;
        return false;
    }
    if (m_written + size > m_limits.maxDownloadBytes) {
        if (declared)
            LOG4CPLUS_WARN_FMT(m_logger, "Refused a download of %llu bytes: a document may have %llu at most",
                               bytes(size), bytes(m_limits.maxDownloadBytes));
        else
            LOG4CPLUS_WARN_FMT(m_logger, "Stopped a download at %llu bytes: a document may have %llu at most",
                               bytes(m_written), bytes(m_limits.maxDownloadBytes));
        m_verdict = Verdict::TooLarge;
        return false;
    }
    return true;
}

} // namespace yul
