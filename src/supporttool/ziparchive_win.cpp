/*
 * Windows side of ZipArchive. Files are named by their wide paths throughout, and the attributes
 * and last-write time come from the system's own file information. createZip claims the path with
 * CREATE_NEW and then passes the name to minizip's wide Win32 file functions. openSource opens
 * each file with no sharing and reads its size from that same handle.
 */
#include "ziparchive.h"

#include <boost/filesystem.hpp>
#include <log4cplus/loggingmacros.h>
#include <minizip/zip.h>

#include <windows.h>
#include <minizip/iowin32.h>

namespace fs = boost::filesystem;

namespace yul {

namespace {

// A file time in the local time zone, as the zip format keeps time stamps.
std::tm localTimeOf(const FILETIME& utc) {
    std::tm local{};
    FILETIME localFileTime;
    SYSTEMTIME time;
    // When either conversion fails, the all-zero tm is returned.
    if (!FileTimeToLocalFileTime(&utc, &localFileTime) || !FileTimeToSystemTime(&localFileTime, &time))
        return local;
    local.tm_sec = time.wSecond;
    local.tm_min = time.wMinute;
    local.tm_hour = time.wHour;
    local.tm_mday = time.wDay;
    // SYSTEMTIME months run from 1 to 12 and tm months from 0 to 11, so March, 3, becomes 2.
    local.tm_mon = time.wMonth - 1;
    local.tm_year = time.wYear - 1900;
    return local;
}

} // namespace

class ZipArchive::Source {
public:
    explicit Source(HANDLE handle) : handle(handle) {}
    HANDLE handle;
};

void* ZipArchive::createZip(const fs::path& path) {
    const std::wstring name = path.wstring();
    // Made here, and only where nothing is yet; the zip writer then opens it by
    // its wide name, which holds any letter of the user's folder names.
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Either code is taken to mean that something is already at the path.
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            LOG4CPLUS_WARN_FMT(m_logger, "Archive %s already exists", path.string().c_str());
        else
            LOG4CPLUS_ERROR_FMT(m_logger, "Cannot create archive %s (error %lu)", path.string().c_str(), error);
        return nullptr;
    }
    CloseHandle(file);
    zlib_filefunc64_def functions;
    fill_win32_filefunc64W(&functions);
    // zipOpen2_64 takes the path untyped, so the wide string passes through as it is to the wide
    // file functions filled in above.
    void* zip = zipOpen2_64(name.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
    if (!zip) {
        // Removes the empty file that this call created.
        DeleteFileW(name.c_str());
        LOG4CPLUS_ERROR_FMT(m_logger, "Cannot create archive %s", path.string().c_str());
    }
    return zip;
}

bool ZipArchive::folderInfo(const fs::path& folder, EntryInfo& info) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(folder.wstring().c_str(), GetFileExInfoStandard, &data))
        return false;
    info.localTime = localTimeOf(data.ftLastWriteTime);
    // The folder's own attribute bits go into the entry unchanged, directory bit included.
    info.attributes = data.dwFileAttributes;
    return true;
}

ZipArchive::Source* ZipArchive::openSource(const fs::path& file, EntryInfo& info) {
    // Share mode 0 denies every other open while the handle is held, and this open fails with a
    // sharing violation while another process has the file open.
    HANDLE handle = CreateFileW(file.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        LOG4CPLUS_WARN_FMT(m_logger, "Cannot read %s (error %lu)", file.string().c_str(), GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION data;
    if (!GetFileInformationByHandle(handle, &data)) {
        LOG4CPLUS_WARN_FMT(m_logger, "Cannot add %s (error %lu)", file.string().c_str(), GetLastError());
        CloseHandle(handle);
        return nullptr;
    }
    info.localTime = localTimeOf(data.ftLastWriteTime);
    info.attributes = data.dwFileAttributes;
    // Joins the two 32-bit halves of the size: high 1 and low 0 give 4 GiB.
    info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return new Source(handle);
}

long ZipArchive::readSource(Source* source, char* buffer, size_t size) {
    DWORD read = 0;
    // ReadFile reports 0 bytes at the end of the file, which readSource passes on as the end.
    if (!ReadFile(source->handle, buffer, static_cast<DWORD>(size), &read, nullptr))
        return -1;
    return static_cast<long>(read);
}

void ZipArchive::closeSource(Source* source) {
    CloseHandle(source->handle);
    delete source;
}

} // namespace yul
