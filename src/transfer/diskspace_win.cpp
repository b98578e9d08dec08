#include "transfer/diskspace.h"

#include "common/widepath_win.h"

#include <windows.h>

namespace yul {

bool DiskSpace::query(const boost::filesystem::path& folder, DiskSpace& space) {
    ULARGE_INTEGER available{}, capacity{}, free{};
    // The free bytes of the caller: quotas taken into account, like f_bavail.
    if (!GetDiskFreeSpaceExW(widePath(folder).c_str(), &available, &capacity, &free))
        return false;
    space.available = available.QuadPart;
    space.capacity = capacity.QuadPart;
    return true;
}

} // namespace yul
