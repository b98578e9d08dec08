/*
 * Implements the Windows save: the archive is built in the user's temporary folder, copied over
 * the destination with CopyFileW and then deleted there. Only the copy decides the result.
 */
#include "supporttool/supportarchive.h"

#include <boost/filesystem.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <windows.h>

namespace fs = boost::filesystem;

namespace yul {

namespace {

log4cplus::Logger logger() { return log4cplus::Logger::getInstance("SupportArchive"); }

// The user's temporary folder, with its closing backslash; empty when the
// system cannot tell.
fs::path userTempFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH, buffer);
    // GetTempPathW returns 0 on failure, and a size larger than the buffer when the path does not
    // fit; both count as no folder.
    if (length == 0 || length > MAX_PATH) {
        LOG4CPLUS_ERROR_FMT(logger(), "No temporary folder (error %lu)", GetLastError());
        return {};
    }
    return fs::path(std::wstring(buffer, length));
}

} // namespace

bool saveArchive(const DumpedInfoList& collectors, const fs::path& destination) {
    const fs::path temp = userTempFolder();
    if (temp.empty())
        return false;
    fs::path archive;
    if (!createArchive(temp, collectors, archive))
        return false;
    // FALSE as the last argument lets the copy replace an existing destination file.
    const bool copied = CopyFileW(archive.wstring().c_str(), destination.wstring().c_str(), FALSE) != FALSE;
    if (!copied)
        LOG4CPLUS_ERROR_FMT(logger(), "Cannot copy the archive to %s (error %lu)", destination.string().c_str(),
                            GetLastError());
    // The archive is deleted whether or not the copy worked; a failure here is only logged.
    if (!DeleteFileW(archive.wstring().c_str()))
        LOG4CPLUS_WARN_FMT(logger(), "Cannot delete %s (error %lu)", archive.string().c_str(), GetLastError());
    return copied;
}

} // namespace yul
