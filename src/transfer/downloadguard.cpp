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

std::uint64_t DownloadGuard::reserveFor(std::uint64_t capacity, const Limits& limits) {
    // capacity × percent / 100 without overflow.
    const std::uint64_t share =
        capacity / 100 * limits.diskReservePercent + capacity % 100 * limits.diskReservePercent / 100;
    return std::max(limits.minDiskReserve, std::min(share, limits.maxDiskReserve));
}

bool DownloadGuard::room(std::uint64_t& bytes, std::uint64_t& reserve) {
    DiskSpace space;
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

bool DownloadGuard::admitsDeclared(std::int64_t length) {
    if (length < 0)
        return true;
    const std::uint64_t declared = static_cast<std::uint64_t>(length);
    std::uint64_t bytes = 0, reserve = 0;
    if (room(bytes, reserve) && declared > bytes) {
        LOG4CPLUS_WARN_FMT(m_logger, "Refused a download of %llu bytes: %llu bytes free above the reserve of %llu",
                           static_cast<unsigned long long>(declared), static_cast<unsigned long long>(bytes),
                           static_cast<unsigned long long>(reserve));
        m_verdict = Verdict::NoSpace;
        return false;
    }
    if (declared > m_limits.maxDownloadBytes) {
        LOG4CPLUS_WARN_FMT(m_logger, "Refused a download of %llu bytes: a document may have %llu at most",
                           static_cast<unsigned long long>(declared),
                           static_cast<unsigned long long>(m_limits.maxDownloadBytes));
        m_verdict = Verdict::TooLarge;
        return false;
    }
    return true;
}

bool DownloadGuard::admits(std::uint64_t size) {
    std::uint64_t bytes = 0, reserve = 0;
    if (room(bytes, reserve) && size > bytes) {
        LOG4CPLUS_WARN_FMT(m_logger, "Stopped a download after %llu bytes: the free space is down to the reserve of %llu",
                           static_cast<unsigned long long>(m_written), static_cast<unsigned long long>(reserve));
        m_verdict = Verdict::NoSpace;
        return false;
    }
    if (m_written + size > m_limits.maxDownloadBytes) {
        LOG4CPLUS_WARN_FMT(m_logger, "Stopped a download at %llu bytes: a document may have %llu at most",
                           static_cast<unsigned long long>(m_written),
                           static_cast<unsigned long long>(m_limits.maxDownloadBytes));
        m_verdict = Verdict::TooLarge;
        return false;
    }
    return true;
}

} // namespace yul
