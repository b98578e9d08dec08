/*
 * Implements owner-only storage with POSIX calls: mkdir with mode 0700 for each missing directory,
 * and open with O_NOFOLLOW followed by fchmod to 0600 for files.
 */
#include "store/privatestorage.h"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yul {

namespace fs = boost::filesystem;

namespace {

boost::system::error_code lastError() {
    // Reads errno at the moment of the call, so it must run before any other call can change
    // errno.
    return boost::system::error_code(errno, boost::system::system_category());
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
        ec = boost::system::error_code(ENOTDIR, boost::system::system_category());
        return false;
    }
    // An error from status, such as a missing path, is dropped; mkdir below reports its own.
    ec.clear();
    const fs::path parent = dir.parent_path();
    // Parents are created first: for /a/b/c with only /a present, this makes /a/b and then /a/b/c.
    // The parent != dir test stops at a root whose parent is itself.
    if (!parent.empty() && parent != dir && !createDirectories(parent, ec))
        return false;
    // Paths ending in "." or ".." name a directory that exists once its parent does.
    const fs::path last = dir.filename();
    if (last == "." || last == "..")
        return fs::is_directory(dir, ec);
    if (::mkdir(dir.c_str(), 0700) != 0) {
        const int err = errno;
        // EEXIST with a directory means another caller created it between the status check and
        // mkdir.
        if (err == EEXIST && fs::is_directory(dir, ec))
            return true;
        ec = boost::system::error_code(err, boost::system::system_category());
        return false;
    }
    return true;
}

bool PrivateStorage::writeFile(const fs::path& file, const std::string& content, boost::system::error_code& ec) {
    ec.clear();
    // O_NOFOLLOW makes open fail on a symbolic link; mode 0600 applies only when the file is
    // created.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        ec = lastError();
        return false;
    }
    // A file that existed before keeps its mode on open; narrow it as well.
    bool ok = ::fchmod(fd, 0600) == 0;
    if (!ok)
        ec = lastError();
    const char* data = content.data();
    std::size_t left = content.size();
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ec = lastError();
            ok = false;
            break;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // A close error is reported only when nothing failed before, so ec keeps the first error.
    if (::close(fd) != 0 && ok) {
        ec = lastError();
        ok = false;
    }
    return ok;
}

} // namespace yul
