/*
 * Answers DiskSpace::query with statvfs, retrying on EINTR. The block counts f_bavail and f_blocks
 * are multiplied by the fragment size f_frsize to give bytes.
 */
#include "transfer/diskspace.h"

#include <cerrno>
#include <sys/statvfs.h>

namespace yul {

bool DiskSpace::query(const boost::filesystem::path& folder, DiskSpace& space) {
    struct statvfs info {};
    int result;
    do
        result = ::statvfs(folder.c_str(), &info);
    while (result != 0 && errno == EINTR);
    if (result != 0)
        return false;
    space.available = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    space.capacity = static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
    return true;
}

} // namespace yul
