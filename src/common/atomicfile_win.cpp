#include "common/atomicfile.h"

#include "common/ownerdacl_win.h"
#include "common/widepath_win.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <windows.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <thread>

namespace yul {

namespace fs = boost::filesystem;

namespace {

// How long a rename over a file that readers hold open, or an open of a file
// that is being replaced, is tried again before it counts as failed.
constexpr std::chrono::milliseconds kBusyPatience{5000};

boost::system::error_code lastError() {
    return boost::system::error_code(static_cast<int>(GetLastError()), boost::system::system_category());
}

// Errors that mean "someone else has the file for a moment", not "it cannot be done".
bool isBusy(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_DELETE_PENDING;
}

std::string randomSuffix() {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random(std::random_device{}() ^
                                     static_cast<unsigned>(GetCurrentThreadId() * 2654435761u));
    std::uniform_int_distribution<int> pick(0, sizeof(kAlphabet) - 2);
    std::string suffix(6, 'X');
    for (char& c : suffix)
        c = kAlphabet[pick(random)];
    return suffix;
}

// Creates the temporary file exclusively (share mode 0: nobody else opens it
// while it is being written) and, for private data, restricts it before any
// byte goes in.
HANDLE createTemporary(const fs::path& file, AtomicFile::Access access, fs::path& temp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = AtomicFile::temporaryName(file, randomSuffix());
        HANDLE handle = CreateFileW(widePath(temp).c_str(), GENERIC_WRITE | WRITE_DAC | DELETE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return INVALID_HANDLE_VALUE;
        }
        if (access == AtomicFile::Access::OwnerOnly && !OwnerDacl::applyTo(handle, false)) {
            const DWORD error = GetLastError();
            CloseHandle(handle);
            DeleteFileW(widePath(temp).c_str());
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        return handle;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

bool writeAllBytes(HANDLE handle, const std::string& data) {
    const char* next = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(handle, next, chunk, &written, nullptr))
            return false;
        next += written;
        left -= written;
    }
    return true;
}

// Renames the temporary file over the target. A reader that has the target
// open makes the rename fail for as long as it reads; that is waited out.
bool replaceTarget(const fs::path& temp, const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + kBusyPatience;
    for (unsigned attempt = 0;; ++attempt) {
        if (MoveFileExW(widePath(temp).c_str(), widePath(file).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD error = GetLastError();
        if (!isBusy(error) || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 10 ? 0 : 1));
    }
}

} // namespace

bool AtomicFile::write(const fs::path& file, const std::string& data, boost::system::error_code& ec, Access access) {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance("AtomicFile");
    ec.clear();
    if (!isFileName(file, ec))
        return false;
    // A folder in the way refuses the rename with "access denied", which would
    // otherwise be taken for a reader holding the file.
    const DWORD attributes = GetFileAttributesW(widePath(file).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ec = boost::system::error_code(EISDIR, boost::system::generic_category());
        return false;
    }
    fs::path temp;
    HANDLE handle = createTemporary(file, access, temp);
    if (handle == INVALID_HANDLE_VALUE) {
        ec = lastError();
        LOG4CPLUS_DEBUG_FMT(logger, "Cannot create temporary file for '%s': %s", file.string().c_str(),
                            ec.message().c_str());
        return false;
    }
    bool ok = writeAllBytes(handle, data) && FlushFileBuffers(handle);
    if (!ok)
        ec = lastError();
    CloseHandle(handle);
    if (ok && !replaceTarget(temp, file)) {
        ec = lastError();
        ok = false;
    }
    if (!ok) {
        DeleteFileW(widePath(temp).c_str());
        LOG4CPLUS_DEBUG_FMT(logger, "Cannot replace '%s': %s", file.string().c_str(), ec.message().c_str());
    }
    // MOVEFILE_WRITE_THROUGH returns once the rename is on disk: no folder flush to add.
    return ok;
}

bool AtomicFile::read(const fs::path& file, std::string& data, boost::system::error_code& ec, std::size_t maxSize) {
    ec.clear();
    data.clear();
    const auto deadline = std::chrono::steady_clock::now() + kBusyPatience;
    HANDLE handle;
    // FILE_SHARE_DELETE lets a writer rename over the file while it is read.
    for (unsigned attempt = 0;; ++attempt) {
        handle = CreateFileW(widePath(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            break;
        const DWORD error = GetLastError();
        if (!isBusy(error) || std::chrono::steady_clock::now() >= deadline) {
            ec = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                     ? boost::system::error_code(ENOENT, boost::system::generic_category())
                     : lastError();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 10 ? 0 : 1));
    }
    char buffer[16384];
    bool ok = true;
    while (true) {
        DWORD n = 0;
        if (!ReadFile(handle, buffer, sizeof(buffer), &n, nullptr)) {
            ec = lastError();
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (data.size() + n > maxSize) {
            ec = boost::system::error_code(EFBIG, boost::system::generic_category());
            ok = false;
            break;
        }
        data.append(buffer, n);
    }
    CloseHandle(handle);
    if (!ok)
        data.clear();
    return ok;
}

} // namespace yul
