#pragma once

#include "transfer/diskspace.h"

#include <boost/filesystem/path.hpp>
#include <log4cplus/logger.h>

#include <cstdint>
#include <functional>

namespace yul {

// Keeps a download from filling the disk or growing without bound. A download
// must leave a reserve free on the file system of its target: one that declares
// more than fits above the reserve is refused before a byte is written, one
// without a declared length is stopped when the free space comes down to the
// reserve. No download may exceed the size limit for a document either; room on
// the disk is judged first, so the user hears of a full disk whenever it is one.
class DownloadGuard {
public:
    struct Limits {
        // The reserve is this share of the file system's size, kept between a floor
        // that leaves a small disk usable and a ceiling that does not refuse
        // documents on a large one with plenty of room.
        static constexpr std::uint64_t kMinDiskReserveBytes = 256ull * 1024 * 1024;
        static constexpr unsigned kDiskReservePercent = 5;
        static constexpr std::uint64_t kMaxDiskReserveBytes = 4ull * 1024 * 1024 * 1024;
        // The largest document the agent takes.
        static constexpr std::uint64_t kMaxDownloadBytes = 8ull * 1024 * 1024 * 1024;

        std::uint64_t minDiskReserve = kMinDiskReserveBytes;
        unsigned diskReservePercent = kDiskReservePercent;
        std::uint64_t maxDiskReserve = kMaxDiskReserveBytes;
        std::uint64_t maxDownloadBytes = kMaxDownloadBytes;
        // How the space of a folder's file system is learnt (tests put a small disk here).
        std::function<bool(const boost::filesystem::path&, DiskSpace&)> diskSpace = &DiskSpace::query;
    };

    enum class Verdict { Admitted, NoSpace, TooLarge };

    // For a download into a file of `folder`.
    DownloadGuard(const Limits& limits, const boost::filesystem::path& folder);

    // The answer's head declared `length` bytes (negative: no length).
    bool admitsDeclared(std::int64_t length);
    // `size` more bytes are about to be written.
    bool admits(std::uint64_t size);
    // They were.
    void wrote(std::uint64_t size) { m_written += size; }

    // Why the last refusal was made; Admitted while there was none.
    Verdict verdict() const { return m_verdict; }

    // The free space a download must leave on a file system of this size.
    static std::uint64_t reserveFor(std::uint64_t capacity, const Limits& limits);

    // The file system is asked again after this many bytes were written: between
    // two questions the room is what it said less what was written since (a body
    // arrives in pieces of 16 KiB, and asking for each was a tenth of the
    // processor time of a download). It is asked again, too, before any refusal.
    static constexpr std::uint64_t kRequeryBytes = 1024 * 1024;

private:
    // Whether `size` more bytes (the whole declared length, or the next write)
    // fit above the reserve and within the size limit; logs a refusal.
    bool judge(std::uint64_t size, bool declared);
    // The bytes that may still be written above the reserve; false when the
    // system cannot tell, and then only the size limit applies.
    bool room(std::uint64_t& bytes, std::uint64_t& reserve);
    // The same, from the last answer while it is recent enough and leaves room
    // for `size`.
    bool roomFor(std::uint64_t size, std::uint64_t& bytes, std::uint64_t& reserve);

    log4cplus::Logger m_logger;
    Limits m_limits;
    boost::filesystem::path m_folder;
    std::uint64_t m_written = 0;
    Verdict m_verdict = Verdict::Admitted;
    bool m_warnedUnknown = false;
    // The last answer of the file system, and m_written when it was given.
    bool m_roomKnown = false;
    std::uint64_t m_room = 0;
    std::uint64_t m_reserve = 0;
    std::uint64_t m_writtenAtQuery = 0;
};

} // namespace yul
