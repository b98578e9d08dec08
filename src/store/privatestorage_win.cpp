/*
 * Implements owner-only storage with the Win32 API: each new directory is created and then given
 * the owner-only DACL, and a file is opened without following reparse points, truncated, given the
 * owner-only DACL and written in chunks.
 */
#include "store/privatestorage.h"

#include "common/ownerdacl_win.h"
#include "common/widepath_win.h"

#include <boost/filesystem/operations.hpp>

#include <windows.h>

#include <cerrno>

namespace yul {

namespace fs = boost::filesystem;

namespace {

boost::system::error_code lastError() {
    return boost::system::error_code(static_cast<int>(GetLastError()), boost::system::system_category());
}

} // namespace

bool PrivateStorage::createDirectories(const fs::path& dir, boost::system::error_code& ec) {
    ec.clear();
    if (dir.empty())
        return true;
    fs::file_status st = fs::status(dir, ec);
    if (!ec && fs::is_directory(st))
        return true;
    if (!ec && fs::exists(st)) {
        // generic_category is used because ENOTDIR is a POSIX code, not a Windows error number.
        ec = boost::system::error_code(ENOTDIR, boost::system::generic_category());
        return false;
    }
    ec.clear();
    const fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir && !createDirectories(parent, ec))
        return false;
    const fs::path last = dir.filename();
    if (last == "." || last == "..")
        return fs::is_directory(dir, ec);
    // A new folder gets the owner-only DACL, which what is created below inherits.
    if (!CreateDirectoryW(widePath(dir).c_str(), nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS && fs::is_directory(dir, ec))
            return true;
        // fs::is_directory may overwrite the thread's last error, so the CreateDirectoryW error is
        // restored before lastError reads it.
        SetLastError(error);
        ec = lastError();
        return false;
    }
    if (!OwnerDacl::applyTo(widePath(dir), true)) {
        ec = lastError();
        return false;
    }
    return true;
}

bool PrivateStorage::writeFile(const fs::path& file, const std::string& content, boost::system::error_code& ec) {
    ec.clear();
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused.
    HANDLE handle = CreateFileW(widePath(file).c_str(), GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ec = lastError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    bool ok = GetFileInformationByHandle(handle, &info) != FALSE;
    // Any reparse point, such as a symbolic link or junction, is refused with
    // ERROR_CANT_ACCESS_FILE, which lastError then reports.
    if (ok && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        ok = false;
    }
    // A file that existed before keeps its DACL on open; narrow it as well.
    ok = ok && SetEndOfFile(handle) && OwnerDacl::applyTo(handle, false);
    const char* data = content.data();
    std::size_t left = content.size();
    while (ok && left > 0) {
        // WriteFile takes a DWORD length, so each call writes at most 1 GiB: 3 GiB of content
        // takes three calls.
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        ok = WriteFile(handle, data, chunk, &written, nullptr) != FALSE;
        data += written;
        left -= written;
    }
    if (!ok)
        ec = lastError();
    // The handle is closed on every path, after the error code was read.
    CloseHandle(handle);
    return ok;
}

} // namespace yul
