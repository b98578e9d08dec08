#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>

namespace yul {

// What tells one version of a file from the next: the modification time to the
// nanosecond, the size, and the device and inode (editors that save by renaming
// a new file over the old one change it). Whole seconds alone miss a second
// save within the same second.
struct FileSignature {
    std::int64_t seconds = 0; // whole seconds since 1970, the form of lastModifiedTime
    std::int64_t nanoseconds = 0;
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileSignature& other) const
    {
        return seconds == other.seconds && nanoseconds == other.nanoseconds && size == other.size &&
               device == other.device && inode == other.inode;
    }
    bool operator!=(const FileSignature& other) const { return !(*this == other); }

    // False when the file's status cannot be read.
    static bool read(const boost::filesystem::path& path, FileSignature& signature);
    // The time and size alone, the device and inode left as they are: for a
    // file known to be the one whose signature `signature` holds (nothing was
    // renamed in its folder since). Where the identity needs an open file
    // (Windows) this look needs none; elsewhere it is read as well.
    static bool readTimeAndSize(const boost::filesystem::path& path, FileSignature& signature);
};

} // namespace yul
