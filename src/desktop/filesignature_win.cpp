// The signature from the file's own record: last-write time, size, and the
// volume serial number with the file index, which change when an editor saves
// by replacing the file with a new one.
#include "desktop/filesignature.h"

#include <windows.h>

namespace yul {

namespace {

// 100-nanosecond intervals from 1601 to 1970.
const std::int64_t kEpochDifference = 116444736000000000LL;
const std::int64_t kTicksPerSecond = 10000000LL;

} // namespace

bool FileSignature::read(const boost::filesystem::path& path, FileSignature& signature)
{
    // Opened for its attributes only, which takes part in no sharing check:
    // an application opening the document at the same moment is not refused.
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!ok)
        return false;
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                  info.ftLastWriteTime.dwLowDateTime) -
        kEpochDifference;
    std::int64_t seconds = ticks / kTicksPerSecond;
    std::int64_t rest = ticks % kTicksPerSecond;
    if (rest < 0) { // before 1970: whole seconds round down, as they do on the other side
        --seconds;
        rest += kTicksPerSecond;
    }
    signature.seconds = seconds;
    signature.nanoseconds = rest * 100;
    signature.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    signature.device = info.dwVolumeSerialNumber;
    signature.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

} // namespace yul
