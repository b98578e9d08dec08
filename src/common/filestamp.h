#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>

namespace yul {

// A file's last-write time and size as its folder entry has them, read by
// path without opening the file: no sharing mode of an application holding it
// stands in the way, and no handle is made for a look at one of many files.
struct FileStamp {
    std::int64_t seconds = 0;     // whole seconds since 1970, rounded down
    std::int64_t nanoseconds = 0; // past those seconds, as finely as the system keeps it
    std::uint64_t size = 0;

    // False when the file's status cannot be read (no such file, no access).
    static bool read(const boost::filesystem::path& path, FileStamp& stamp);
};

} // namespace yul
