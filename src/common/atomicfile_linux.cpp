/*
 * Implements AtomicFile with POSIX calls. write makes an owner-only temporary file with mkostemp,
 * widens it to 0644 when asked, writes and fsyncs it, renames it over the target, then fsyncs the
 * folder. read copies the file in 16 KiB chunks up to a limit. Any failure before the rename
 * removes the temporary file and leaves the target as it was.
 */
#include "common/atomicfile.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace yul {

namespace fs = boost::filesystem;

namespace {

boost::system::error_code lastError() {
    return boost::system::error_code(errno, boost::system::system_category());
}

bool writeAllBytes(int fd, const std::string& data) {
    const char* next = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // A short write only advances the pointer, and an interrupted call (EINTR) is retried.
        const ssize_t n = ::write(fd, next, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        next += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Makes a finished rename durable. Some file systems refuse fsync on a
// directory (EINVAL); the data itself is on disk by then, so that is no failure.
bool syncFolder(const fs::path& folder, boost::system::error_code& ec) {
    // A bare file name has an empty parent path, so the current folder is synced.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ec = lastError();
        return false;
    }
    bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    if (!ok)
        ec = lastError();
    ::close(fd);
    return ok;
}

} // namespace

bool AtomicFile::write(const fs::path& file, const std::string& data, boost::system::error_code& ec, Access access) {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance("AtomicFile");
    ec.clear();
    if (!isFileName(file, ec))
        return false;
    std::string pattern = temporaryName(file, "XXXXXX").string();
    // mkostemp rewrites the XXXXXX in place, so it needs a writable, null-terminated copy of the
    // pattern.
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    // mkostemp creates the file owner-only and exclusively: nobody can plant a
    // link at the temporary name.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        ec = lastError();
        LOG4CPLUS_DEBUG_FMT(logger, "Cannot create temporary file for '%s': %s", file.string().c_str(),
                            ec.message().c_str());
        return false;
    }
    // The && chain stops at the first failing step, so errno still describes that step when ec is
    // set.
    bool ok = (access == Access::OwnerOnly || ::fchmod(fd, 0644) == 0) && writeAllBytes(fd, data) &&
              ::fsync(fd) == 0;
    if (!ok)
        ec = lastError();
    // A close error counts only when nothing failed before, so ec keeps the first error.
    if (::close(fd) != 0 && ok) {
        ec = lastError();
        ok = false;
    }
    // rename replaces a symbolic link at the target instead of writing through it.
    if (ok && ::rename(temp.data(), file.c_str()) != 0) {
        ec = lastError();
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.data());
        LOG4CPLUS_DEBUG_FMT(logger, "Cannot replace '%s': %s", file.string().c_str(), ec.message().c_str());
        return false;
    }
    return syncFolder(file.parent_path(), ec);
}

bool AtomicFile::read(const fs::path& file, std::string& data, boost::system::error_code& ec, std::size_t maxSize) {
    ec.clear();
    data.clear();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ec = lastError();
        return false;
    }
    char buffer[16384];
    bool ok = true;
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ec = lastError();
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // This is checked before appending. With maxSize 20000, a 16384-byte chunk passes, and a
        // following 5000-byte chunk makes 21384 and fails with EFBIG.
        if (data.size() + static_cast<std::size_t>(n) > maxSize) {
            ec = boost::system::error_code(EFBIG, boost::system::generic_category());
            ok = false;
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The caller never sees part of a file.
    if (!ok)
        data.clear();
    return ok;
}

} // namespace yul
