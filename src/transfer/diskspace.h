#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>

namespace yul {

// The space of the file system that holds a folder.
class DiskSpace {
public:
    // Bytes an unprivileged writer may still use, and the file system's size.
    std::uint64_t available = 0;
    std::uint64_t capacity = 0;

    // Asks the system about the file system of `folder`; false when it cannot say.
    static bool query(const boost::filesystem::path& folder, DiskSpace& space);
};

} // namespace yul
