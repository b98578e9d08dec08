/*
 * Fills a FileStamp from the attributes Windows keeps for a path, and turns the last-write time
 * into Unix seconds and nanoseconds.
 */
#include "common/filestamp.h"

#include "common/filetime_win.h"
#include "common/widepath_win.h"

#include <windows.h>

namespace yul {

bool FileStamp::read(const boost::filesystem::path& path, FileStamp& stamp)
{
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard, &info))
        return false;
    toUnixTime(info.ftLastWriteTime, stamp.seconds, stamp.nanoseconds);
    // The size arrives as two 32-bit halves, so high 1 and low 5 make 4294967301 bytes.
    stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

} // namespace yul
