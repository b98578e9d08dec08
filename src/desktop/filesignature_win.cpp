// The signature from the file's own record: last-write time, size, and the
// volume serial number with the file index, which change when an editor saves
// by replacing the file with a new one. Time and size alone come from the
// file's folder entry by path, without opening the file.
#include "desktop/filesignature.h"

#include "common/filestamp.h"
#include "common/filetime_win.h"
#include "common/widepath_win.h"

#include <windows.h>

namespace yul {

bool FileSignature::read(const boost::filesystem::path& path, FileSignature& signature)
{
    // Opened for its attributes only, which takes part in no sharing check:
    // an application opening the document at the same moment is not refused.
    HANDLE file = CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!ok)
        return false;
    toUnixTime(info.ftLastWriteTime, signature.seconds, signature.nanoseconds);
    signature.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    signature.device = info.dwVolumeSerialNumber;
    signature.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool FileSignature::readTimeAndSize(const boost::filesystem::path& path, FileSignature& signature)
{
    FileStamp stamp;
    if (!FileStamp::read(path, stamp))
        return false;
    signature.seconds = stamp.seconds;
    signature.nanoseconds = stamp.nanoseconds;
    signature.size = stamp.size;
    return true;
}

} // namespace yul
